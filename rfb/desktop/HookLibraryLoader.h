#ifndef RFB_DESKTOP_HOOK_LIBRARY_LOADER_H
#define RFB_DESKTOP_HOOK_LIBRARY_LOADER_H

#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <memory>

// The outside library that reports changed screen areas to a target window. None is
// installed on Linux, so loading normally fails and the polling driver runs without it.
class HookLibraryLoader
{
public:
  static const char *const LIBRARY_NAME;

  // Throws Exception when the library cannot be loaded.
  explicit HookLibraryLoader(const char *libraryName = LIBRARY_NAME);
  // Removes the hooks when they are still set (a failure is ignored), then unloads.
  virtual ~HookLibraryLoader();

  // Installs the hooks for the target window. Throws Exception when the functions are
  // missing or the library's setHook fails.
  void setHook(uint32_t targetWindow);
  // Removes the hooks; throws Exception when the library's unsetHook fails.
  void unsetHook();

private:
  typedef uint8_t (*SetHookFunction)(unsigned long window);
  typedef uint8_t (*UnsetHookFunction)();

  std::unique_ptr<DynamicLibrary> m_library;
  SetHookFunction m_setHook;
  UnsetHookFunction m_unsetHook;
};

#endif
