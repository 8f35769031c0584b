// The selection reader over property descriptions and values as an owner might send them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rfb/common/Utf8Codec.h"
#include "rfb/desktop/SelectionReader.h"

namespace {

// The numbers are given in the same order as UTF8, STRING and INCR below, so these three types are
// known to the reader; OTHER matches none of them.
const SelectionReader::Atoms ATOMS = {101, 31, 102};
const uint32_t UTF8 = 101, STRING = 31, INCR = 102, OTHER = 7;
// Small enough that a short literal can reach or pass it: 32 bytes must still be accepted, 33 must
// not.
const size_t LIMIT = 32;

// One property as the clipboard sees it: description, then (when read) its value.
struct Property
{
  uint32_t type;
  uint8_t format;
  std::string value;
};

// The properties are delivered in order to one fresh reader; text is the expected result in UTF-8
// and is compared only when hasText is true.
struct Case
{
  const char *name;
  std::vector<Property> properties;
  bool hasText;
  std::string text;
};

TEST(SelectionReaderTest, Transfers)
{
  const std::string full(LIMIT, 'x');
  // An announced size is a lower bound: with 2 announced, the 4 bytes "abcd" are a text, but with
  // 6 announced the same 4 bytes are not. Past the limit, 32 bytes fit, "y" makes 33, and "more"
  // must still be taken without harm until the empty property ends the transfer.
  const Case cases[] = {
    {"utf-8 at once", {{UTF8, 8, "h\xC3\xA9llo\n\r\nw"}}, true, "h\xC3\xA9llo\n\r\nw"},
    {"latin-1 at once", {{STRING, 8, "Gr\xFC\xDF" "e"}}, true, "Gr\xC3\xBC\xC3\x9F" "e"},
    {"at the limit", {{UTF8, 8, full}}, true, full},
    {"above the limit", {{UTF8, 8, full + "y"}}, false, ""},
    {"not a text", {{OTHER, 8, "abc"}}, false, ""},
    {"wrong format", {{UTF8, 32, "abcd"}}, false, ""},
    // The INCR property's value here is the announced size, in decimal.
    {"chunks", {{INCR, 32, "4"}, {UTF8, 8, "ab"}, {UTF8, 8, "cd"}, {UTF8, 8, ""}}, true,
     "abcd"},
    {"chunks beyond the announced lower bound",
     {{INCR, 32, "2"}, {UTF8, 8, "ab"}, {UTF8, 8, "cd"}, {UTF8, 8, ""}}, true, "abcd"},
    {"chunks broken off before the announced size",
     {{INCR, 32, "6"}, {UTF8, 8, "ab"}, {UTF8, 8, "cd"}, {UTF8, 8, ""}}, false, ""},
    {"chunks to the limit",
     {{INCR, 32, "32"}, {UTF8, 8, full.substr(0, 30)}, {UTF8, 8, "zz"}, {UTF8, 8, ""}},
     true, full.substr(0, 30) + "zz"},
    {"chunks past the limit, drained",
     {{INCR, 32, "33"}, {UTF8, 8, full}, {UTF8, 8, "y"}, {UTF8, 8, "more"}, {UTF8, 8, ""}},
     false, ""},
    {"chunks changing type", {{INCR, 32, "4"}, {UTF8, 8, "ab"}, {STRING, 8, "cd"},
                              {UTF8, 8, ""}}, false, ""},
    {"no chunk", {{INCR, 32, "0"}, {UTF8, 8, ""}}, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SelectionReader reader(ATOMS, LIMIT);
    // A value sent at once is ended by the test through finish(), while a chunked transfer ends
    // itself at the zero-length property, so finish() must not be called after a chunk.
    bool incremental = false;
    for (const Property &p : c.properties) {
      const SelectionReader::Action action = reader.onProperty(p.type, p.format, p.value.size());
      if (action == SelectionReader::START_INCREMENTAL) {
        incremental = true;
        reader.onIncrementalSize(std::stoul(p.value));
      } else if (action == SelectionReader::READ) {
        reader.onData(reinterpret_cast<const uint8_t *>(p.value.data()), p.value.size());
        if (!incremental) {
          reader.finish();
        }
      }
      // Checked after every property, so a refused or oversized transfer may not even reserve more
      // than the limit on the way.
      EXPECT_LE(reader.peakCapacity(), LIMIT);
    }
    // Refused transfers must end as well, although nothing calls finish() for a property whose
    // value is not read.
    EXPECT_TRUE(reader.isDone());
    StringStorage text;
    EXPECT_EQ(reader.takeText(&text), c.hasText);
    if (c.hasText) {
      EXPECT_EQ(Utf8Codec::toUtf8(std::wstring(text.getString())), c.text);
    }
  }
}

// The description promises 8 bytes but only 4 arrive before cutShort(), once for a whole value and
// once for a chunk.
TEST(SelectionReaderTest, ValueReadShortOfItsSizeIsNoText)
{
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "chunk" : "at once");
    SelectionReader reader(ATOMS, LIMIT);
    if (incremental) {
      ASSERT_EQ(reader.onProperty(INCR, 32, 4), SelectionReader::START_INCREMENTAL);
      reader.onIncrementalSize(4);
    }
    ASSERT_EQ(reader.onProperty(UTF8, 8, 8), SelectionReader::READ);
    reader.onData(reinterpret_cast<const uint8_t *>("abcd"), 4);
    reader.cutShort();
    if (incremental) {
      // The 4 bytes already delivered equal the announced size, yet the transfer stays spoilt:
      // later chunks are skipped and the empty one still ends it.
      EXPECT_EQ(reader.onProperty(UTF8, 8, 4), SelectionReader::SKIP);
      EXPECT_EQ(reader.onProperty(UTF8, 8, 0), SelectionReader::DONE);
    } else {
      reader.finish();
    }
    EXPECT_TRUE(reader.isDone());
    StringStorage text;
    EXPECT_FALSE(reader.takeText(&text));
  }
}

TEST(SelectionReaderTest, ValueLongerThanAnnouncedIsDropped)
{
  SelectionReader reader(ATOMS, LIMIT);
  ASSERT_EQ(reader.onProperty(UTF8, 8, 4), SelectionReader::READ);
  // 40 bytes, more than both the 4 described and the limit; the zero peak capacity below shows
  // that none of them were stored.
  const std::string value(LIMIT + 8, 'x');
  reader.onData(reinterpret_cast<const uint8_t *>(value.data()), value.size());
  reader.finish();
  StringStorage text;
  EXPECT_FALSE(reader.takeText(&text));
  EXPECT_EQ(reader.peakCapacity(), 0u);
}

} // namespace
