#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/base64.h"
#include "kit/base/fakeclock.h"
#include "kit/base/logging.h"
#include "logtestutil.h"

namespace rtc {
namespace {

const int kThreads = 8;
const int kLinesPerThread = 300;

// Every thread logs its numbered lines at once; the file must hold each line
// whole, and each thread's lines in order.
class LoggingThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { LogEntry::ResetForTesting(); }
  void TearDown() override { LogEntry::ResetForTesting(); }

  // Time stands still, so that a loaded machine never adds "Slow log" lines.
  ScopedFakeClock clock_;

  static void LogFromThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int n = 0; n < kLinesPerThread; ++n) {
          char text[64];
          snprintf(text, sizeof(text), "thread %02d line %04d end", t, n);
          if (n % 3 == 0) {
            LOG(LS_WARNING) << text;
          } else {
            LOG(LS_INFO) << text;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  // Checks that |lines| hold every thread's lines, whole and in order.
  static void ExpectWholeLines(const std::vector<std::string>& lines, const std::string& prefix) {
    ASSERT_EQ(static_cast<size_t>(kThreads * kLinesPerThread), lines.size());
    std::map<int, int> next;
    for (const std::string& line : lines) {
      int t = -1, n = -1;
      size_t at = line.find("thread ");
      ASSERT_NE(std::string::npos, at) << line;
      ASSERT_EQ(2, sscanf(line.c_str() + at, "thread %d line %d", &t, &n)) << line;
      ASSERT_EQ(0u, line.find(prefix)) << line;
      char tail[64];
      snprintf(tail, sizeof(tail), "thread %02d line %04d end\n", t, n);
      ASSERT_EQ(tail, line.substr(at)) << line;
      EXPECT_EQ(next[t]++, n) << line;
    }
  }
};

TEST_F(LoggingThreadsTest, PlainLinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const std::string path = dir.path() + "/velmar.log";
  LogEntry::ApplyLogOptions("tstamp thread verbose base64 file", path, 1 << 22);
  LogFromThreads();
  ExpectWholeLines(SplitLines(ReadFile(path)), "[000:000] [");
}

TEST_F(LoggingThreadsTest, Base64LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const std::string path = dir.path() + "/velmar.log";
  LogEntry::ApplyLogOptions("info file", path, 1 << 22);
  LogFromThreads();
  // Info lines are all "thread tt line nnnn end\n", 24 bytes; warning lines add
  // the same prefix each time, so every line of a kind has one encoded length.
  const std::string file = ReadFile(path);
  const std::string info_line = "thread 00 line 0000 end\n";
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < file.size()) {
    // A warning line starts with "Warning(", whose Base64 starts with "V2Fy".
    bool warning = file.compare(pos, 4, "V2Fy") == 0;
    size_t plain_len = info_line.size();
    if (warning) {
      std::string probe;
      ASSERT_TRUE(Base64::Decode(file.substr(pos, 80), &probe));
      plain_len += probe.find("): ") + 3;
    }
    size_t encoded_len = (plain_len + 2) / 3 * 4;
    std::string line;
    ASSERT_TRUE(Base64::Decode(file.substr(pos, encoded_len), &line)) << pos;
    lines.push_back(line);
    pos += encoded_len;
  }
  ExpectWholeLines(lines, "");
}

}  // namespace
}  // namespace rtc
