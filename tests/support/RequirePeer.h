#ifndef TESTS_SUPPORT_REQUIREPEER_H
#define TESTS_SUPPORT_REQUIREPEER_H

// A test whose real peer, server or display does not start fails: ctest counts a skipped test
// as passed, so a skip would hide a broken testbed or X server. VELMAR_ALLOW_SKIP=1 in the
// environment turns the failure into a skip, for a run that knowingly lacks the component.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace velmar_test_support {

inline bool skipAllowed()
{
    const char *value = std::getenv("VELMAR_ALLOW_SKIP");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace velmar_test_support

// Use in SetUp or a test body: returns from it (skipping or failing) when |condition| is false.
#define VELMAR_REQUIRE_PEER(condition, what)                                              \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            if (velmar_test_support::skipAllowed())                                       \
                GTEST_SKIP() << what << " (skipped: VELMAR_ALLOW_SKIP=1)";                \
            else                                                                          \
                GTEST_FAIL() << what << " (VELMAR_ALLOW_SKIP=1 skips such tests instead)"; \
        }                                                                                 \
    } while (0)

#endif
