/*
 * Checks a printf-like formatter for wide text against expected strings. One table covers the
 * conversions, including Windows-style size prefixes and narrow arguments decoded from UTF-8.
 * Separate tests cover pointers, malformed input, %n and very large widths.
 */
#include "rfb/common/WideFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct FormatCase
{
  std::wstring actual;
  const wchar_t *expected;
};

}  // namespace

TEST(WideFormatTest, TableOfConversions)
{
  const char narrow[] = "墨舟 \xF0\x9F\x98\x80";  // UTF-8 with a character beyond U+FFFF
  // There is no terminator, so the precision of 4 must also bound how far the formatter reads.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  long long big = -1234567890123LL;
  // Precision on a narrow argument counts bytes, and a character that does not fit whole is left
  // out: 墨 takes three bytes, so %.1S yields nothing. Width counts output characters, so %4S puts
  // three spaces before 墨. A negative width passed through * aligns left, as -3 does with "b  ".
  FormatCase cases[] = {
    {WideFormat::format(L"plain"), L"plain"},
    {WideFormat::format(L"%s|%ls|%ws", L"墨舟", L"\U0001F600", L"w"), L"墨舟|\U0001F600|w"},
    {WideFormat::format(L"%S|%hs|%hS", narrow, "hs", "hS"), L"墨舟 \U0001F600|hs|hS"},
    {WideFormat::format(L"[%5s][%-5s][%.2s][%6.1s]", L"ab", L"ab", L"abc", L"xyz"),
     L"[   ab][ab   ][ab][     x]"},
    {WideFormat::format(L"[%4S][%-4S][%.1S]", "墨", "墨", "墨舟"), L"[   墨][墨   ][]"},
    {WideFormat::format(L"[%.*S]", 4, unterminated), L"[abcd]"},
    {WideFormat::format(L"[%*s][%-*s]", 4, L"a", -3, L"b"), L"[   a][b  ]"},
    {WideFormat::format(L"%c%c%hc%C", L'墨', L'\U0001F600', 'n', 'N'), L"墨\U0001F600nN"},
    {WideFormat::format(L"%d %i %u %x %X %o", -5, 7, 4000000000u, 255u, 255u, 8u),
     L"-5 7 4000000000 ff FF 10"},
    {WideFormat::format(L"[%05d][%-4d][%+d][% d][%#x]", 42, 7, 3, 3, 255u),
     L"[00042][7   ][+3][ 3][0xff]"},
    {WideFormat::format(L"%I64d %I64u %lld %llu", big, 18446744073709551615ULL, big, 5ULL),
     L"-1234567890123 18446744073709551615 -1234567890123 5"},
    {WideFormat::format(L"%I32d %ld %zu %hd %hhu", -1, -2L, static_cast<size_t>(3),
                        static_cast<short>(-4), static_cast<unsigned char>(250)),
     L"-1 -2 3 -4 250"},
    {WideFormat::format(L"%.2f %e %g", 3.14159, 1000.0, 0.5), L"3.14 1.000000e+03 0.5"},
    {WideFormat::format(L"100%% %s", L"done"), L"100% done"},
    {WideFormat::format(L"%s %S", static_cast<const wchar_t *>(nullptr),
                        static_cast<const char *>(nullptr)),
     L"(null) (null)"},
    // An unknown conversion stops the formatting and reads no further argument.
    {WideFormat::format(L"%d %y %s", 1, L"never read"), L"1 %y %s"},
    {WideFormat::format(L"cut %"), L"cut %"},
  };
  for (const FormatCase &c : cases) {
    // The actual text is wrapped nowhere else, so comparing as std::wstring checks content and
    // length rather than pointer values.
    EXPECT_EQ(std::wstring(c.expected), c.actual);
  }
}

TEST(WideFormatTest, PointerAndInvalidNarrowText)
{
  int value = 0;
  std::wstring pointer = WideFormat::format(L"%p", static_cast<void *>(&value));
  char expected[32];
  // The text for a pointer depends on the C library, so the expectation comes from snprintf and is
  // widened character by character.
  snprintf(expected, sizeof(expected), "%p", static_cast<void *>(&value));
  EXPECT_EQ(std::wstring(expected, expected + strlen(expected)), pointer);

  // Malformed UTF-8 from elsewhere is shown as replacement characters, never dropped silently.
  EXPECT_EQ(L"a\uFFFDb", WideFormat::format(L"%S", "a\xFF" "b"));
  // %n writes nothing.
  int written = -7;
  EXPECT_EQ(L"ab", WideFormat::format(L"a%nb", &written));
  // The variable keeps its starting value, which shows that the argument was not written through.
  EXPECT_EQ(-7, written);
}

TEST(WideFormatTest, HugeWidthIsBounded)
{
  // The requested two billion columns are cut to 1 << 20, or 1048576, units in total, padding and
  // digit included.
  std::wstring text = WideFormat::format(L"%*d", 2000000000, 1);
  EXPECT_EQ(static_cast<size_t>(1) << 20, text.size());
}
