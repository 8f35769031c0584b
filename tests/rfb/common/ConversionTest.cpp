/*
 * Checks the conversions between wide text and UTF-8, both directly through Utf8Codec and through
 * the string storage classes. Valid text has to come back unchanged by each route, while malformed
 * input turns into U+FFFD without an error. The remaining tests fix the edge cases: input cut
 * inside a character, empty UTF-8 text and a buffer with a zero in the middle.
 */
#include "rfb/common/AnsiStringStorage.h"
#include "rfb/common/Exception.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/UnicodeStringStorage.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/common/Utf8StringStorage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase
{
  const wchar_t *wide;
  const char *utf8;
};

// Texts that must survive every conversion unchanged.
const TextCase kTexts[] = {
  {L"", ""},
  {L"plain ASCII", "plain ASCII"},
  {L"墨舟程序已经启动！", "\xE5\xA2\xA8\xE8\x88\x9F\xE7\xA8\x8B\xE5\xBA\x8F\xE5\xB7\xB2\xE7\xBB"
                         "\x8F\xE5\x90\xAF\xE5\x8A\xA8\xEF\xBC\x81"},
  {L"\U0001F600 \U00020000 \U0010FFFF", "\xF0\x9F\x98\x80 \xF0\xA0\x80\x80 \xF4\x8F\xBF\xBF"},
  {L"\u00E9\u07FF\u0800\uFFFD\uFFFF", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xEF\xBF\xBF"},
};

}  // namespace

TEST(ConversionTest, EveryTextSurvivesEveryConversion)
{
  for (const TextCase &c : kTexts) {
    std::wstring wide(c.wide);
    std::string utf8(c.utf8);
    EXPECT_EQ(utf8, Utf8Codec::toUtf8(wide));
    EXPECT_EQ(wide, Utf8Codec::toWide(utf8));

    StringStorage storage(c.wide);
    AnsiStringStorage ansi(&storage);
    EXPECT_EQ(utf8, std::string(ansi.getString()));
    // The length counts bytes of UTF-8, not characters.
    EXPECT_EQ(utf8.size(), ansi.getLength());
    StringStorage back;
    ansi.toStringStorage(&back);
    EXPECT_TRUE(back.isEqualTo(&storage));

    AnsiStringStorage fromBytes(c.utf8);
    StringStorage back2;
    fromBytes.toStringStorage(&back2);
    EXPECT_STREQ(c.wide, back2.getString());

    // Utf8StringStorage throws when asked to convert empty text, so the empty case skips this
    // route.
    if (!utf8.empty()) {
      Utf8StringStorage received(utf8.data(), utf8.size());
      StringStorage back3;
      received.toStringStorage(&back3);
      EXPECT_STREQ(c.wide, back3.getString());
      Utf8StringStorage outgoing(&storage);
      EXPECT_EQ(utf8, std::string(outgoing.getBuffer(), outgoing.getSize()));
    }
  }
}

TEST(ConversionTest, MalformedUtf8BecomesReplacementCharacters)
{
  // A sequence that is valid so far but breaks off gives one U+FFFD: F0 9F 98 is a proper start.
  // In E0 80 AF the 80 may not follow E0, so each of the three bytes is replaced on its own. The
  // fields are string objects because the last case contains a zero byte.
  struct Case
  {
    std::string bytes;
    std::wstring expected;
  } cases[] = {
    {"\x80", L"\uFFFD"},                            // lone continuation byte
    {"a\xC3", L"a\uFFFD"},                          // cut short
    {"\xC0\xAF", L"\uFFFD\uFFFD"},                  // overlong slash
    {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
    {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
    {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    {"\xF0\x9F\x98", L"\uFFFD"},                    // four-byte form cut short
    {"\xE5\xA2x", L"\uFFFDx"},                      // bad byte inside a sequence
    {"\xFF\xFE", L"\uFFFD\uFFFD"},
    {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, Utf8Codec::toWide(c.bytes));
  }
}

TEST(ConversionTest, WideTextWithSurrogatesOrInvalidUnits)
{
  // A UTF-16 pair carried in wide text is joined; lone halves and values past U+10FFFF
  // become U+FFFD.
  const wchar_t pair[] = {0xD83D, 0xDE00, 0};
  // The halves join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one four-byte character.
  EXPECT_EQ("\xF0\x9F\x98\x80", Utf8Codec::toUtf8(pair, 2));
  const wchar_t lone[] = {0xDC00, L'a', 0xD800, 0};
  EXPECT_EQ("\xEF\xBF\xBD" "a" "\xEF\xBF\xBD", Utf8Codec::toUtf8(lone, 3));
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1), 0};
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", Utf8Codec::toUtf8(beyond, 2));
}

TEST(ConversionTest, CompletePrefixCutsAtCharacterBoundaries)
{
  const std::string text = "a\xE5\xA2\xA8\xF0\x9F\x98\x80";
  // Indexed by the number of bytes available. The second character fills bytes 1 to 3, so 3 bytes
  // still give 1 and 4 bytes give 4; the last one is whole only at 8.
  size_t expected[] = {0, 1, 1, 1, 4, 4, 4, 4, 8};
  for (size_t n = 0; n <= text.size(); n++) {
    EXPECT_EQ(expected[n], Utf8Codec::completePrefix(text.data(), n)) << n;
  }
  // Malformed bytes are not held back: they decode to U+FFFD.
  EXPECT_EQ(2u, Utf8Codec::completePrefix("a\xFF", 2));
}

TEST(ConversionTest, EmptyUtf8TextIsRefused)
{
  Utf8StringStorage empty;
  StringStorage out;
  try {
    empty.toStringStorage(&out);
    FAIL();
  } catch (const Exception &e) {
    EXPECT_STREQ(L"Cannot convert a string from the UTF8 format", e.getMessage());
  }
}

TEST(ConversionTest, UnicodeBufferStopsAtItsFirstZero)
{
  // The length keeps all 5 units, zero included; only the conversion stops at the zero.
  UnicodeStringStorage buffer(L"ab\0cd", 5);
  EXPECT_EQ(5u, buffer.getLength());
  StringStorage out;
  buffer.toStringStorage(&out);
  EXPECT_STREQ(L"ab", out.getString());
}
