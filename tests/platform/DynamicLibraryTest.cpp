/*
 * Looks up a function in the C math library and calls it, then checks the errors for a missing
 * function and a missing library. A second test checks queries about the running process, the
 * machine and the last system error.
 */
#include "platform/DynamicLibrary.h"
#include "platform/WinEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(DynamicLibrary, FindsFunctionsAndReportsWhatIsMissing)
{
    DynamicLibrary math("libm.so.6");
    auto cosine = reinterpret_cast<double (*)(double)>(math.getProcAddress("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math.getProcAddress("no_such_function_here"), nullptr);

    try {
        DynamicLibrary missing("libvelmar-missing.so.1");
        FAIL() << "loaded a missing library";
    } catch (const std::runtime_error &e) {
        // rfind() with position 0 can match only at the start, so this tests for a prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("libvelmar-missing.so.1 library not found", 0), 0u)
            << e.what();
    }
}

TEST(WinEnvironment, LocalQueries)
{
    std::string text;
    ASSERT_TRUE(WinEnvironment::getCurrentModulePath(&text));
    EXPECT_EQ(text.substr(text.rfind('/')), "/platform_tests");

    ASSERT_TRUE(WinEnvironment::getComputerName(&text));
    EXPECT_FALSE(text.empty());
    // The name must come without capital letters A to Z.
    for (char c : text)
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;

    // X has no console session of its own.
    EXPECT_FALSE(WinEnvironment::getCurrentConsoleUserName(&text));

    errno = ENOENT;
    WinEnvironment::formatLastError("Cannot open", &text);
    EXPECT_EQ(text, "Cannot open (No such file or directory (2))");
}
