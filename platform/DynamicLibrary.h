#ifndef PLATFORM_DYNAMICLIBRARY_H
#define PLATFORM_DYNAMICLIBRARY_H

#include <string>

// A shared library loaded at run time (dlopen), unloaded by the destructor. Functions found
// through it must not be called after the object is gone.
class DynamicLibrary
{
public:
    // Loads the library by file name ("libfoo.so.1", searched as the dynamic loader does) or
    // path. Throws std::runtime_error "<name> library not found" with the loader's reason.
    explicit DynamicLibrary(const std::string &name);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    // The address of the named symbol, or null when the library has none.
    void *getProcAddress(const char *name) const;

private:
    void *m_handle;
};

#endif
