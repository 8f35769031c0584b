#include "rfb/common/ZLibDeflater.h"
#include "rfb/common/ZLibException.h"
#include "rfb/common/ZLibInflater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

std::string deflateChunk(ZLibDeflater *deflater, const std::string &data)
{
  deflater->setInput(data.data(), data.size());
  deflater->deflate();
  return std::string(deflater->getOutput(), deflater->getOutputSize());
}

}  // namespace

TEST(ZLibTest, OneContinuousStreamAcrossCalls)
{
  std::mt19937 random(7);
  ZLibDeflater deflater;
  ZLibInflater inflater;
  for (int round = 0; round < 20; round++) {
    std::string data(static_cast<size_t>(random() % 70000), '\0');
    for (char &c : data) {
      c = static_cast<char>(random() % 4 == 0 ? random() : 'x');
    }
    std::string packed = deflateChunk(&deflater, data);
    inflater.setInput(packed.data(), packed.size());
    inflater.setUnpackedSize(data.size());
    inflater.inflate();
    ASSERT_EQ(data, std::string(inflater.getOutput(), inflater.getOutputSize())) << round;
  }
  // Flushing with no new input is no failure.
  EXPECT_EQ(0u, deflateChunk(&deflater, std::string()).size());
}

TEST(ZLibTest, CorruptDataBreaksTheStream)
{
  ZLibInflater inflater;
  const char garbage[] = "\x78\x9c\xff\xff\xff\xff\xff";
  inflater.setInput(garbage, sizeof(garbage) - 1);
  inflater.setUnpackedSize(100);
  try {
    inflater.inflate();
    FAIL();
  } catch (const ZLibException &e) {
    EXPECT_STREQ(L"Zlib data error", e.getMessage());
  }
  EXPECT_THROW(inflater.inflate(), ZLibException);
}

TEST(ZLibTest, OutputBoundedByTheExpectedSize)
{
  ZLibDeflater deflater;
  std::string packed = deflateChunk(&deflater, std::string(100000, 'z'));

  // The peer's data unpacks to far more than the rectangle needs: refused, not overrun.
  ZLibInflater small;
  small.setInput(packed.data(), packed.size());
  small.setUnpackedSize(10);
  try {
    small.inflate();
    FAIL();
  } catch (const ZLibException &e) {
    EXPECT_STREQ(L"Not enough buffer size for data decompression", e.getMessage());
  }

  // An absurd expected size is refused before anything is allocated.
  ZLibInflater huge;
  huge.setInput(packed.data(), packed.size());
  huge.setUnpackedSize(static_cast<size_t>(-1) / 2);
  EXPECT_THROW(huge.inflate(), ZLibException);
}

TEST(ZLibTest, ResetStartsANewStreamAfterAFailure)
{
  ZLibInflater inflater;
  const char garbage[] = "\x78\x9c\xff\xff\xff\xff\xff";
  inflater.setInput(garbage, sizeof(garbage) - 1);
  inflater.setUnpackedSize(100);
  EXPECT_THROW(inflater.inflate(), ZLibException);

  // Two new connections in turn: each stream starts with its own header, read after a reset.
  for (int connection = 0; connection < 2; connection++) {
    inflater.reset();
    ZLibDeflater deflater;
    std::string data(5000 + connection * 70000, static_cast<char>('a' + connection));
    std::string packed = deflateChunk(&deflater, data);
    inflater.setInput(packed.data(), packed.size());
    inflater.setUnpackedSize(data.size());
    inflater.inflate();
    EXPECT_EQ(data, std::string(inflater.getOutput(), inflater.getOutputSize())) << connection;
  }
}

TEST(ZLibTest, DataHandedOverInPartsGivesTheSameBytes)
{
  std::mt19937 random(11);
  ZLibDeflater whole;
  ZLibDeflater parts;
  ZLibInflater inflater;
  for (int round = 0; round < 3; round++) {
    // Compressible with long matches, so that zlib holds data back between the parts.
    std::string data(300000 + round * 1000, '\0');
    for (size_t i = 0; i < data.size(); i++) {
      data[i] = static_cast<char>(random() % 8 == 0 ? random() : (i / 7) % 13);
    }
    std::string expected = deflateChunk(&whole, data);

    // Parts of every size, the last one tiny (its own bound is far below what is held back).
    size_t done = 0;
    while (data.size() - done > 10) {
      size_t part = std::min<size_t>(random() % 70000 + 1, data.size() - done - 10);
      parts.append(data.data() + done, part);
      done += part;
    }
    std::string got = deflateChunk(&parts, data.substr(done));
    ASSERT_EQ(expected, got) << round;

    inflater.setInput(got.data(), got.size());
    inflater.setUnpackedSize(data.size());
    inflater.inflate();
    ASSERT_EQ(data, std::string(inflater.getOutput(), inflater.getOutputSize())) << round;
  }
}

TEST(ZLibTest, StreamHeaderCheckedEvenWhenSplit)
{
  ZLibDeflater deflater;
  std::string data(20000, 'q');
  std::string packed = deflateChunk(&deflater, data);

  // The header's first byte alone, then the rest: one stream.
  ZLibInflater split;
  split.setInput(packed.data(), 1);
  split.setUnpackedSize(0);
  split.inflate();
  EXPECT_EQ(0u, split.getOutputSize());
  split.setInput(packed.data() + 1, packed.size() - 1);
  split.setUnpackedSize(data.size());
  split.inflate();
  EXPECT_EQ(data, std::string(split.getOutput(), split.getOutputSize()));

  struct Case
  {
    std::string header;
    const wchar_t *error;
  } cases[] = {
    {std::string("\x79\x9c", 2), L"Zlib data error"},     // not deflate
    {std::string("\x88\x98", 2), L"Zlib data error"},     // window beyond 32 KiB
    {std::string("\x78\x9d", 2), L"Zlib data error"},     // check bits wrong
    {std::string("\x78\xbb", 2), L"ZLib need dictionary"}, // preset dictionary
  };
  for (const Case &c : cases) {
    std::string bad = c.header + packed.substr(2);
    ZLibInflater inflater;
    inflater.setInput(bad.data(), bad.size());
    inflater.setUnpackedSize(data.size());
    try {
      inflater.inflate();
      ADD_FAILURE() << "accepted";
    } catch (const ZLibException &e) {
      EXPECT_STREQ(c.error, e.getMessage());
    }
    EXPECT_THROW(inflater.inflate(), ZLibException);
  }
}
