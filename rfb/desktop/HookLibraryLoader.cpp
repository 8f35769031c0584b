/*
 * Loads a hook library and calls its setHook and unsetHook functions, looked up by name. A
 * non-null m_unsetHook means that unhooking is still due, and the destructor relies on it.
 */
#include "HookLibraryLoader.h"

#include "rfb/common/Exception.h"
#include "rfb/common/StringStorage.h"

#include <stdexcept>

const char *const HookLibraryLoader::LIBRARY_NAME = "liblumarin32.so";

HookLibraryLoader::HookLibraryLoader(const char *libraryName)
  : m_setHook(nullptr),
    m_unsetHook(nullptr)
{
  try {
    m_library.reset(new DynamicLibrary(libraryName));
  } catch (const std::exception &e) {
    StringStorage message;
    message.format(L"%hs", e.what());
    throw Exception(message.getString());
  }
}

HookLibraryLoader::~HookLibraryLoader()
{
  // Runs before the library member is destroyed, so the function is still loaded. The result is
  // ignored, as a destructor must not throw.
  if (m_unsetHook != nullptr) {
    m_unsetHook();
  }
}

void HookLibraryLoader::setHook(uint32_t targetWindow)
{
  m_setHook = reinterpret_cast<SetHookFunction>(m_library->getProcAddress("setHook"));
  m_unsetHook = reinterpret_cast<UnsetHookFunction>(m_library->getProcAddress("unsetHook"));
  // Both functions are needed or neither is kept, so no hook is set that could not be removed.
  if (m_setHook == nullptr || m_unsetHook == nullptr) {
    m_setHook = nullptr;
    m_unsetHook = nullptr;
    throw Exception(L"Cannot find the setHook() and unsetHook() functions");
  }
  if (m_setHook(targetWindow) == 0) {
    throw Exception(L"setHook() function failed");
  }
}

void HookLibraryLoader::unsetHook()
{
  if (m_unsetHook == nullptr) {
    return;
  }
  if (m_unsetHook() == 0) {
    throw Exception(L"unsetHook() function failed");
  }
  // Cleared only after success; after a failure the destructor tries once more.
  m_setHook = nullptr;
  m_unsetHook = nullptr;
}
