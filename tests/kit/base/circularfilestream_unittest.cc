#include "kit/base/circularfilestream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtestutil.h"

namespace rtc {
namespace {

// Writes like the log does: until everything is written or nothing more goes.
size_t WriteAll(CircularFileStream* stream, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t n = stream->Write(data.data() + done, data.size() - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

TEST(CircularFileStreamTest, MiddleMarkIsHalfTheLimitRoundedDown) {
  const struct {
    size_t limit;
    size_t middle;
  } cases[] = {{10, 5}, {11, 5}, {1, 0}, {2, 1}, {0, 0}, {2097152, 1048576}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.middle, CircularFileStream(c.limit).middle_mark()) << c.limit;
  }
}

TEST(CircularFileStreamTest, FullFileContinuesAtTheMiddleAndKeepsItsFirstHalf) {
  // Each case writes the runs in order and expects the whole file afterwards.
  const struct {
    size_t limit;
    std::vector<std::string> runs;
    std::string file;
  } cases[] = {
      // A run that crosses the limit fills the file, the rest goes to the middle.
      {10, {"abcdefghijkl"}, "abcdeklhij"},
      {11, {"abcdefghijk", "XY"}, "abcdeXYhijk"},
      {10, {"abcdefg", "hijklmn"}, "abcdeklmnj"},
      // The ring wraps more than once; the first half stays.
      {10, {"0123456789", "ABCDEFGHIJKL"}, "01234KLHIJ"},
      {1, {"abc"}, "c"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.path() + "/log";
    CircularFileStream stream(c.limit);
    ASSERT_TRUE(stream.Open(path));
    for (const std::string& run : c.runs) EXPECT_EQ(run.size(), WriteAll(&stream, run));
    EXPECT_EQ(c.file, ReadFile(path)) << "limit " << c.limit;
    EXPECT_LE(ReadFile(path).size(), c.limit);
  }
}

TEST(CircularFileStreamTest, NothingToWriteIntoStopsInsteadOfSpinning) {
  TempDir dir;
  CircularFileStream zero(0);
  ASSERT_TRUE(zero.Open(dir.path() + "/zero"));
  EXPECT_EQ(0u, zero.Write("abc", 3));
  EXPECT_EQ("", ReadFile(dir.path() + "/zero"));

  CircularFileStream unopened(100);
  EXPECT_EQ(0u, unopened.Write("abc", 3));

  CircularFileStream missing_folder(100);
  EXPECT_FALSE(missing_folder.Open(dir.path() + "/no/such/folder/log"));
  EXPECT_EQ(0u, missing_folder.Write("abc", 3));
}

TEST(CircularFileStreamTest, OpenTruncatesTheOldFile) {
  TempDir dir;
  std::string path = dir.path() + "/log";
  WriteFile(path, "old content of an earlier run");
  CircularFileStream stream(100);
  ASSERT_TRUE(stream.Open(path));
  EXPECT_EQ("", ReadFile(path));
  WriteAll(&stream, "new");
  EXPECT_EQ("new", ReadFile(path));
}

}  // namespace
}  // namespace rtc
