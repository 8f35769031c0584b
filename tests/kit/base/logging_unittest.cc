#include "kit/base/logging.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/base/base64.h"
#include "kit/base/fakeclock.h"
#include "kit/base/stringlogstream.h"
#include "logtestutil.h"

namespace rtc {
namespace {

// Collects what the log writes; each write moves a fake clock on.
class SlowStringLogStream : public StringLogStream {
 public:
  SlowStringLogStream(std::string* out, FakeClock* clock, int64_t millis_per_write)
      : StringLogStream(out), clock_(clock), millis_per_write_(millis_per_write) {}
  size_t Write(const char* data, size_t len) override {
    clock_->AdvanceTimeMillis(millis_per_write_);
    return StringLogStream::Write(data, len);
  }

 private:
  FakeClock* clock_;
  int64_t millis_per_write_;
};

// Collects what the log writes, as a stream read by people (standard error).
class PlainStringLogStream : public StringLogStream {
 public:
  using StringLogStream::StringLogStream;
  bool PlainText() const override { return true; }
};

// Takes nothing, ever: a log that loops on its streams would spin here forever.
class FullLogStream : public LogStream {
 public:
  size_t Write(const char*, size_t) override { return 0; }
};

// Counts how often it is formatted into a line.
struct FormatCounter {
  int* count;
};
std::ostream& operator<<(std::ostream& os, const FormatCounter& c) {
  ++*c.count;
  return os << "counted";
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogEntry::ResetForTesting();
    path_ = dir_.path() + "/velmar.log";
  }
  void TearDown() override { LogEntry::ResetForTesting(); }

  void Apply(const std::string& options, size_t limit = 1 << 20) {
    LogEntry::ApplyLogOptions(options, path_, limit);
  }
  std::string File() const { return ReadFile(path_); }

  // Splits a file of Base64 lines, given the plain lines that should be in it.
  static std::vector<std::string> DecodeLines(const std::string& file,
                                              const std::vector<std::string>& expected) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (const std::string& line : expected) {
      size_t encoded_len = (line.size() + 2) / 3 * 4;
      std::string decoded;
      if (!Base64::Decode(file.substr(pos, encoded_len), &decoded)) break;
      lines.push_back(decoded);
      pos += encoded_len;
    }
    if (pos != file.size()) lines.push_back("<trailing: " + file.substr(pos) + ">");
    return lines;
  }

  TempDir dir_;
  std::string path_;
  // Tests that look at time bring their own clock; for the others time stands
  // still, so that a loaded machine never adds a "Slow log" line.
  ScopedFakeClock still_clock_;
};

TEST_F(LoggingTest, LineFormatFollowsTheInjectedClock) {
  ScopedFakeClock clock(5000);
  Apply("tstamp verbose base64 file");
  LOG(LS_VERBOSE) << "first " << 42;
  clock.AdvanceTimeMillis(12045);
  LOG(LS_INFO) << "info text";
  const int warning_line = __LINE__ + 1;
  LOG(LS_WARNING) << "careful";
  const int error_line = __LINE__ + 1;
  LOG(LS_ERROR) << "broken";
  clock.SetTimeMillis(5000 + 999999);
  LOG(LS_INFO) << "almost";
  clock.SetTimeMillis(5000 + 1000007);
  LOG(LS_INFO) << "late";
  clock.SetTimeMillis(5000 + 12345678);
  LOG(LS_INFO) << "later";
  LOG(LS_SENSITIVE) << "refused";

  std::vector<std::string> expected = {
      "[000:000] first 42\n",
      "[012:045] info text\n",
      "[012:045] Warning(logging_unittest.cc:" + std::to_string(warning_line) + "): careful\n",
      "[012:045] Error(logging_unittest.cc:" + std::to_string(error_line) + "): broken\n",
      "[999:999] almost\n",
      "[1000:007] late\n",
      "[12345:678] later\n",
  };
  EXPECT_EQ(expected, SplitLines(File()));
}

TEST_F(LoggingTest, ErrnoLinesCarryTheNumberAndItsText) {
  Apply("verbose base64 file");
  errno = ENOENT;
  const int line = __LINE__ + 1;
  LOG_ERRNO(LS_ERROR) << "open " << "/x";
  LOG_ERRNO_EX(LS_INFO, EACCES) << "bind";
  LOG_ERRNO_EX(LS_VERBOSE, 0x1234abcd) << "odd";
  std::vector<std::string> lines = SplitLines(File());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("Error(logging_unittest.cc:" + std::to_string(line) +
                "): open /x : [0x00000002] No such file or directory\n",
            lines[0]);
  EXPECT_EQ("bind : [0x0000000d] Permission denied\n", lines[1]);
  EXPECT_EQ(0u, lines[2].find("odd : [0x1234abcd] ")) << lines[2];
}

TEST_F(LoggingTest, ThreadIdsAreTheLinuxIdInLowerCaseHexAfterTheTime) {
  ScopedFakeClock clock(100);
  Apply("thread tstamp info base64 file");
  LOG(LS_INFO) << "hello";
  char tid[32];
  snprintf(tid, sizeof(tid), "%lx", static_cast<unsigned long>(gettid()));
  EXPECT_EQ(std::string("[000:000] [") + tid + "] hello\n", File());
}

TEST_F(LoggingTest, OptionWordsChooseFileLevelFormatAndEncoding) {
  const struct {
    const char* options;  // as the settings store passes them, " file" appended
    bool file;            // whether the file exists at all
    bool plain;           // text lines instead of Base64 lines
    int from;             // the lowest severity in the file
    bool stamped;
  } cases[] = {
      {"tstamp verbose file", true, false, LS_VERBOSE, true},  // the default
      {"tstamp info base64 file", true, true, LS_INFO, true},
      {"file", true, false, LS_VERBOSE, false},
      {"sensitive base64 file", true, true, LS_SENSITIVE, false},
      {"info warning error base64 file", true, true, LS_ERROR, false},
      {"  bogus  Info INFO  base64 file", true, true, LS_VERBOSE, false},  // exact words only
      {"error file info base64", true, true, LS_ERROR, false},  // the level at the word "file"
      {"tstamp info none file", false, true, 0, false},         // last level word none
      {"none file", false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    LogEntry::ResetForTesting();
    ::unlink(path_.c_str());
    ScopedFakeClock clock(77);
    Apply(c.options);
    for (int sev = LS_SENSITIVE; sev <= LS_ERROR; ++sev) {
      LOG_V(static_cast<LoggingSeverity>(sev)) << "s" << sev;
    }
    ASSERT_EQ(c.file, FileExists(path_));
    if (!c.file) {
      EXPECT_EQ(LS_NONE, LogEntry::GetMinLogSeverity());
      continue;
    }
    std::vector<std::string> expected;
    for (int sev = c.from; sev <= LS_ERROR; ++sev) {
      std::string line = c.stamped ? "[000:000] " : "";
      if (sev >= LS_WARNING) line += sev == LS_WARNING ? "Warning(" : "Error(";
      expected.push_back(line);
    }
    std::vector<std::string> lines = SplitLines(File());
    if (!c.plain) {
      // A Base64 file has no line feeds: each line is the shortest run of
      // quanta that decodes to text ending in one.
      const std::string file = File();
      ASSERT_EQ(std::string::npos, file.find('\n'));
      lines.clear();
      size_t pos = 0;
      while (pos < file.size()) {
        size_t len = 4;
        std::string piece;
        while (pos + len <= file.size() &&
               !(Base64::Decode(file.substr(pos, len), &piece) && piece.back() == '\n')) {
          len += 4;
        }
        ASSERT_LE(pos + len, file.size());
        lines.push_back(piece);
        pos += len;
      }
    }
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      int sev = c.from + static_cast<int>(i);
      EXPECT_EQ(0u, lines[i].find(expected[i])) << lines[i];
      std::string tail = ": s" + std::to_string(sev) + "\n";
      if (sev < LS_WARNING) tail = tail.substr(2);
      EXPECT_EQ(tail, lines[i].substr(lines[i].size() - tail.size())) << lines[i];
    }
  }
}

TEST_F(LoggingTest, RefusedLinesAreNeverFormatted) {
  int count = 0;
  // Before the log is configured nothing at all is taken.
  LOG(LS_ERROR) << FormatCounter{&count};
  EXPECT_EQ(0, count);

  Apply("info base64 file");
  LOG(LS_SENSITIVE) << FormatCounter{&count};
  LOG(LS_VERBOSE) << FormatCounter{&count};
  EXPECT_EQ(0, count);
  EXPECT_FALSE(LogEntry::Loggable(LS_VERBOSE));
  LOG(LS_INFO) << FormatCounter{&count};
  EXPECT_EQ(1, count);
  EXPECT_EQ("counted\n", File());
}

// The file stores Base64; a stream read by people beside it gets the same
// lines as plain text.
TEST_F(LoggingTest, Base64LinesDecodeToExactlyTheLinesWritten) {
  ScopedFakeClock clock(1);
  Apply("tstamp verbose file");
  std::string plain;
  LogEntry::AddLogToStream(std::unique_ptr<LogStream>(new PlainStringLogStream(&plain)),
                           LS_VERBOSE);
  // Lengths of every remainder modulo 3, Chinese text, bytes that are not text.
  std::vector<std::string> texts = {"", "a", "ab", "abc", "墨舟程序已经启动！",
                                    std::string("nul\0and\xff bytes", 15), "%s %n %x"};
  std::vector<std::string> expected;
  for (const std::string& text : texts) {
    LOG(LS_INFO) << text;
    expected.push_back("[000:000] " + text + "\n");
    clock.AdvanceTimeMillis(1);
  }
  // Times move by 1 ms per line.
  for (size_t i = 0; i < expected.size(); ++i) {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[000:%03zu] ", i);
    expected[i].replace(0, 10, stamp);
  }
  const std::string file = File();
  EXPECT_EQ(std::string::npos, file.find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
  EXPECT_EQ(expected, DecodeLines(file, expected));
  std::string joined;
  for (const std::string& line : expected) joined += line;
  EXPECT_EQ(joined, plain);
}

TEST_F(LoggingTest, FileNeverPassesItsLimitAndKeepsTheEarliestOutput) {
  Apply("verbose base64 file", 64);
  std::string all;
  for (int i = 0; i < 20; ++i) {
    char text[32];
    snprintf(text, sizeof(text), "line %02d", i);
    LOG(LS_INFO) << text;
    all += std::string(text) + "\n";
  }
  ASSERT_EQ(160u, all.size());
  // The first 32 bytes stay; 96 bytes went three times round the 32-byte ring.
  EXPECT_EQ(all.substr(0, 32) + all.substr(128, 32), File());
}

TEST_F(LoggingTest, LineCrossingTheLimitContinuesAtTheMiddle) {
  const struct {
    size_t limit;
    const char* file;
  } cases[] = {
      {10, "abcdek\nhij"},  // middle mark 5
      {11, "abcde\nghijk"},  // middle mark 5 as well
  };
  for (const auto& c : cases) {
    LogEntry::ResetForTesting();
    Apply("verbose base64 file", c.limit);
    LOG(LS_INFO) << "abcdefghijk";
    EXPECT_EQ(c.file, File()) << c.limit;
  }
}

TEST_F(LoggingTest, SizeLimitZeroMeansNoFileAndNeverBlocksAWriter) {
  Apply("verbose file", 0);
  LOG(LS_ERROR) << "must return";
  EXPECT_FALSE(FileExists(path_));
  EXPECT_EQ(LS_NONE, LogEntry::GetMinLogSeverity());

  // A stream that stops taking bytes ends the line instead of spinning on it.
  std::string seen;
  LogEntry::AddLogToStream(std::unique_ptr<LogStream>(new FullLogStream), LS_VERBOSE);
  LogEntry::AddLogToStream(std::unique_ptr<LogStream>(new StringLogStream(&seen)), LS_VERBOSE);
  LOG(LS_INFO) << "still returns";
  EXPECT_EQ(Base64::Encode("still returns\n"), seen);
}

TEST_F(LoggingTest, SlowWriteIsReportedOnceWithoutReportingItself) {
  const struct {
    int64_t millis_per_write;
    bool reported;
  } cases[] = {{49, false}, {50, true}, {400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis_per_write);
    LogEntry::ResetForTesting();
    ScopedFakeClock clock(0);
    Apply("tstamp base64", 0);  // no file
    std::string out;
    LogEntry::AddLogToStream(
        std::unique_ptr<LogStream>(new SlowStringLogStream(&out, &clock, c.millis_per_write)),
        LS_VERBOSE);
    LOG(LS_INFO) << "hello";
    std::string want = "[000:000] hello\n";
    if (c.reported) {
      const std::string ms = std::to_string(c.millis_per_write);
      std::vector<std::string> lines = SplitLines(out);
      ASSERT_EQ(2u, lines.size()) << out;
      EXPECT_EQ(want, lines[0]);
      char stamp[32];
      snprintf(stamp, sizeof(stamp), "[000:%03d] ", static_cast<int>(c.millis_per_write));
      EXPECT_EQ(0u, lines[1].find(stamp + std::string("Warning(logging.cc:"))) << lines[1];
      const std::string tail = "): Slow log: took " + ms + "ms to write 16 bytes.\n";
      ASSERT_GT(lines[1].size(), tail.size());
      EXPECT_EQ(tail, lines[1].substr(lines[1].size() - tail.size())) << lines[1];
    } else {
      EXPECT_EQ(want, out);
    }
  }
}

TEST_F(LoggingTest, DebugWordSendsPlainLinesToStandardError) {
  ::testing::internal::CaptureStderr();
  Apply("warning debug info file", 1 << 20);  // Base64 file, stderr from Warning up
  LOG(LS_INFO) << "file only";
  LOG(LS_ERROR) << "both";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): both\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("file only")) << err;
  std::string first;
  ASSERT_TRUE(Base64::Decode(File().substr(0, 16), &first));
  EXPECT_EQ("file only\n", first);
}

}  // namespace
}  // namespace rtc
