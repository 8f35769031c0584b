/*
 * Checks a wide string class through its public calls, comparing text, length and byte size after
 * each change. Most tests build one text and modify it step by step, so a later expectation
 * depends on the calls before it. The edge cases are null sources, a source inside the text's own
 * buffer, ranges past the end and characters beyond U+FFFF.
 */
#include "rfb/common/Exception.h"
#include "rfb/common/StringStorage.h"

#include <gtest/gtest.h>

#include <map>

TEST(StringStorageTest, NullAndEmptyTexts)
{
  StringStorage fromNull(nullptr);
  EXPECT_TRUE(fromNull.isEmpty());
  EXPECT_EQ(0u, fromNull.getLength());
  // The size is in bytes and includes the terminator, so an empty text still takes one wchar_t.
  EXPECT_EQ(sizeof(wchar_t), fromNull.getSize());
  EXPECT_STREQ(L"", fromNull.getString());

  StringStorage text(L"abc");
  text.setString(nullptr);
  EXPECT_STREQ(L"", text.getString());
  text.appendString(nullptr);
  EXPECT_STREQ(L"", text.getString());
  // A null pointer is not equal to an empty text, although setString(nullptr) produces one.
  EXPECT_FALSE(text.isEqualTo(static_cast<const wchar_t *>(nullptr)));
  EXPECT_FALSE(text.isEqualTo(static_cast<const StringStorage *>(nullptr)));
}

TEST(StringStorageTest, AppendAssignAndSelfSource)
{
  StringStorage text(L"墨");
  text += L"舟";
  text.appendString(L"\U0001F600");
  EXPECT_STREQ(L"墨舟\U0001F600", text.getString());
  // The emoji counts as one unit here, which needs a 32-bit wchar_t; three units plus the
  // terminator give the four in the size below.
  EXPECT_EQ(3u, text.getLength());
  EXPECT_EQ(4 * sizeof(wchar_t), text.getSize());

  // The source may be the text itself.
  text.setString(text.getString() + 1);
  EXPECT_STREQ(L"舟\U0001F600", text.getString());
  text.appendString(text.getString());
  EXPECT_STREQ(L"舟\U0001F600舟\U0001F600", text.getString());

  StringStorage copy;
  copy.assign(text);
  EXPECT_TRUE(copy.isEqualTo(&text));
  EXPECT_TRUE(copy.isEqualTo(L"舟\U0001F600舟\U0001F600"));
}

TEST(StringStorageTest, RemoveAtTheEdgeAndBeyond)
{
  StringStorage text(L"0123456789");
  text.remove(7, 3);  // index + count equals the length: the tail goes
  EXPECT_STREQ(L"0123456", text.getString());
  try {
    // The length is now 7 and 5 + 3 = 8, so this range ends one unit too far.
    text.remove(5, 3);
    FAIL() << "remove past the end must throw";
  } catch (const Exception &e) {
    EXPECT_STREQ(L"An incorrect StringStorage::remove() usage", e.getMessage());
  }
  EXPECT_STREQ(L"0123456", text.getString());
  // A huge count must not wrap around the check.
  EXPECT_THROW(text.remove(1, static_cast<size_t>(-1)), Exception);
  // A start beyond the length is refused even with a zero count, while remove(0, 0) below is a
  // valid no-op.
  EXPECT_THROW(text.remove(100, 0), Exception);
  text.remove(0, 0);
  EXPECT_STREQ(L"0123456", text.getString());
}

// Both bounds are inclusive: {3, 5} yields the three units "345" and {0, 0} yields "0". An end
// past the text is clamped to its last unit, and a start past it or after the end yields an empty
// text.
TEST(StringStorageTest, SubstringClamping)
{
  struct Case
  {
    size_t start;
    size_t end;
    const wchar_t *expected;
  } cases[] = {
    {5, 2, L""},
    {0, 1000, L"0123456789"},
    {0, 0, L"0"},
    {3, 5, L"345"},
    {9, 9, L"9"},
    {10, 20, L""},
    {1000, 2000, L""},
    {0, static_cast<size_t>(-1), L"0123456789"},
  };
  StringStorage text(L"0123456789");
  for (const Case &c : cases) {
    // The old content shows that an empty result really overwrites the output.
    StringStorage out(L"old");
    text.getSubstring(&out, c.start, c.end);
    EXPECT_STREQ(c.expected, out.getString()) << c.start << ".." << c.end;
  }
}

TEST(StringStorageTest, EndsWithFindTruncateRemoveChars)
{
  StringStorage empty;
  // The terminator must not be taken for a last character.
  EXPECT_FALSE(empty.endsWith(L'\0'));
  EXPECT_FALSE(empty.endsWith(L'a'));

  StringStorage text(L"line\r\n\tend.");
  EXPECT_TRUE(text.endsWith(L'.'));
  // The result points into the text's own buffer: four letters and three control characters come
  // before "end", hence offset 7.
  EXPECT_EQ(text.getString() + 7, text.find(L"end"));
  EXPECT_EQ(nullptr, text.find(L"none"));
  EXPECT_EQ(nullptr, text.find(nullptr));

  const wchar_t breaks[] = {L'\r', L'\n', L'\t'};
  text.removeChars(breaks, 3);
  EXPECT_STREQ(L"lineend.", text.getString());
  text.truncate(1);
  EXPECT_STREQ(L"lineend", text.getString());
  // Cutting more units than remain empties the text instead of throwing.
  text.truncate(1000);
  EXPECT_STREQ(L"", text.getString());
}

TEST(StringStorageTest, CaseMappingDoesNotHangOnTheLocale)
{
  StringStorage text(L"Straße ÄÖÜ Ωμέγα 墨舟 \U0001F600 abc");
  text.toUpperCase();
  // No one-unit upper case exists for ß: it stays.
  EXPECT_STREQ(L"STRAßE ÄÖÜ ΩΜΈΓΑ 墨舟 \U0001F600 ABC", text.getString());
  text.toLowerCase();
  EXPECT_STREQ(L"straße äöü ωμέγα 墨舟 \U0001F600 abc", text.getString());
}

TEST(StringStorageTest, OrderingIsByUnitValue)
{
  std::map<StringStorage, int> map;
  map[StringStorage(L"b")] = 2;
  map[StringStorage(L"\U0001F600")] = 3;
  map[StringStorage(L"a")] = 1;
  map[StringStorage(L"ab")] = 4;
  std::vector<std::wstring> keys;
  for (const auto &entry : map) {
    keys.push_back(entry.first.getString());
  }
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"ab", L"b", L"\U0001F600"}), keys);
  StringStorage a(L"a");
  // std::map needs a strict ordering, in which no key is less than itself.
  EXPECT_FALSE(a.isLessThan(&a));
}

TEST(StringStorageTest, FormatFitsTheResult)
{
  StringStorage text(L"previous text that is longer");
  text.format(L"%s=%d", L"n", 5);
  EXPECT_STREQ(L"n=5", text.getString());
  EXPECT_EQ(3u, text.getLength());
}
