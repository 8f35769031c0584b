/*
 * Ties a dlopen handle to an object's lifetime: the constructor throws when loading fails, so the
 * destructor has a handle to close.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <stdexcept>

// RTLD_NOW makes unresolved functions fail here, not at their first call.
DynamicLibrary::DynamicLibrary(const std::string &name)
    : m_handle(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (!m_handle) {
        const char *reason = ::dlerror();
        throw std::runtime_error(name + " library not found" +
                                 (reason ? std::string(": ") + reason : std::string()));
    }
}

DynamicLibrary::~DynamicLibrary()
{
    ::dlclose(m_handle);
}

void *DynamicLibrary::getProcAddress(const char *name) const
{
    return ::dlsym(m_handle, name);
}
