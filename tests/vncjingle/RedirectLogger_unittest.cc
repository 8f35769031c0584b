/*
 * Checks how RedirectLogger turns a numeric level and wide text into a line of the rtc log. The
 * fixture attaches a string stream to that log, so what is printed lands in out_, which is
 * compared and then cleared before the next print. Calling Capture again with a higher severity
 * tests filtering, and the last test goes through LogWriter instead of calling print() itself.
 */
#include "vncjingle/RedirectLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/base/fakeclock.h"
#include "kit/base/logging.h"
#include "kit/base/stringlogstream.h"
#include "rfb/common/LogWriter.h"

namespace {

class RedirectLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { Capture(rtc::LS_SENSITIVE); }
  // The attached stream holds a pointer to out_, so it must leave the process-wide log before the
  // fixture's members are destroyed.
  void TearDown() override { rtc::LogEntry::ResetForTesting(); }

  // Plain lines from |min_sev| up into |out_|, no file.
  void Capture(rtc::LoggingSeverity min_sev) {
    // Without this, a second Capture would leave the earlier stream attached with its lower
    // threshold, and refused lines would still reach out_.
    rtc::LogEntry::ResetForTesting();
    out_.clear();
    rtc::LogEntry::ApplyLogOptions("base64", "", 0);
    rtc::LogEntry::AddLogToStream(std::unique_ptr<rtc::LogStream>(new rtc::StringLogStream(&out_)),
                                  min_sev);
  }

  RedirectLogger logger_;
  std::string out_;
  rtc::ScopedFakeClock clock_;  // no "Slow log" lines on a loaded machine
};

TEST_F(RedirectLoggerTest, LevelsMapToSeveritiesBehindThePrefix) {
  const struct {
    int level;
    const char* begins;  // the line up to the source line number, or up to the text
  } cases[] = {
      {0, "Error(RedirectLogger.cpp:"},   {1, "Error(RedirectLogger.cpp:"},
      {2, "Warning(RedirectLogger.cpp:"}, {3, "VNC : "},
      {4, "VNC : "},                      {5, "VNC : "},
      {9, "VNC : "},                      {-1, "VNC : "},
  };
  for (const auto& c : cases) {
    out_.clear();
    logger_.print(c.level, L"text");
    EXPECT_EQ(0u, out_.find(c.begins)) << c.level << ": " << out_;
    const std::string tail = "VNC : text\n";
    ASSERT_GE(out_.size(), tail.size()) << c.level;
    EXPECT_EQ(tail, out_.substr(out_.size() - tail.size())) << c.level;
    EXPECT_TRUE(logger_.acceptsLevel(c.level));
  }
  EXPECT_EQ(rtc::LS_VERBOSE, RedirectLogger::SeverityFor(5));
  EXPECT_EQ(rtc::LS_INFO, RedirectLogger::SeverityFor(3));
}

TEST_F(RedirectLoggerTest, ChineseAndCharactersBeyondTheBmpArriveAsUtf8) {
  // 墨舟 (BMP), U+1F600 and U+20000 (beyond it), a lone surrogate.
  logger_.print(4, L"\u58a8\u821f \U0001F600 \U00020000 end");
  EXPECT_EQ("VNC : 墨舟 \xF0\x9F\x98\x80 \xF0\xA0\x80\x80 end\n", out_);
  out_.clear();
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  logger_.print(4, lone);
  // EF BF BD is U+FFFD, which takes the lone surrogate's place. The literal is split because the
  // hex escape would otherwise swallow the b as another digit.
  EXPECT_EQ("VNC : a\xEF\xBF\xBD" "b\n", out_);
}

TEST_F(RedirectLoggerTest, RefusedLevelsWriteNothingAndOddInputIsHarmless) {
  Capture(rtc::LS_INFO);
  logger_.print(5, L"detail is verbose");
  logger_.print(9, L"debug is verbose");
  EXPECT_EQ("", out_);
  EXPECT_FALSE(logger_.acceptsLevel(5));
  EXPECT_FALSE(logger_.acceptsLevel(9));
  EXPECT_TRUE(logger_.acceptsLevel(4));
  EXPECT_TRUE(logger_.acceptsLevel(0));
  logger_.print(4, nullptr);
  EXPECT_EQ("VNC : \n", out_);
  out_.clear();
  // Remote-desktop text is data, never a format.
  logger_.print(4, L"%s %n %x");
  EXPECT_EQ("VNC : %s %n %x\n", out_);
}

TEST_F(RedirectLoggerTest, LogWriterLinesReachTheSystemLog) {
  LogWriter writer(&logger_);
  writer.info(L"peer %s sent %d bytes", L"张三", 42);
  // Arrives because SetUp captures from LS_SENSITIVE up; the LS_INFO threshold of the previous
  // test is gone.
  writer.debug(L"%s", L"detail");
  EXPECT_EQ("VNC : peer 张三 sent 42 bytes\nVNC : detail\n", out_);
}

}  // namespace
