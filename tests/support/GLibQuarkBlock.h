#ifndef TESTS_SUPPORT_GLIBQUARKBLOCK_H
#define TESTS_SUPPORT_GLIBQUARKBLOCK_H

// GLib keeps its quark strings in an array that it allocates when it loads
// and, once more than 2048 quarks exist (GStreamer registers that many),
// replaces by a larger copy, abandoning the first on purpose because other
// threads may still read it. LeakSanitizer reports that block, and the
// function that allocated it is internal to GLib, so no suppression can name
// it. IgnoreGLibQuarkBlock() finds that one block while GLib still points at
// it (before GStreamer starts) and tells LeakSanitizer to ignore it, and
// nothing else. Without AddressSanitizer it does nothing.

#include <glib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <stddef.h>
#include <string.h>
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline int FindGLibQuarkBlock(dl_phdr_info *info, size_t, void *data)
{
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libglib-2.0.so"))
        return 0;
    const gchar *first = g_quark_to_string(1);
    const gchar *second = g_quark_to_string(2);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W))
            continue;
        const char *begin = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        for (size_t off = 0; off + sizeof(void *) <= ph.p_memsz; off += sizeof(void *)) {
            const gchar *const *candidate = *reinterpret_cast<const gchar *const *const *>(begin + off);
            if (!candidate || !__sanitizer_get_ownership(candidate) ||
                __sanitizer_get_allocated_size(candidate) < 3 * sizeof(void *))
                continue;
            if (candidate[1] == first && candidate[2] == second) {
                *static_cast<const void **>(data) = candidate;
                return 1;
            }
        }
    }
    return 0;
}
#endif

inline bool IgnoreGLibQuarkBlock()
{
#if defined(__SANITIZE_ADDRESS__)
    const void *block = nullptr;
    dl_iterate_phdr(&FindGLibQuarkBlock, &block);
    if (!block)
        return false;
    __lsan_ignore_object(block);
#endif
    return true;
}

} // namespace testing_support

#endif
