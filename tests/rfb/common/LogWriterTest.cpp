/*
 * Drives LogWriter through a logger that keeps what it is given, to pin down when a line is
 * formatted and what text arrives. A call first asks the logger whether it accepts the level; on a
 * yes the line is formatted and handed to print, otherwise the call ends there. RecordingLogger
 * keeps both halves of that exchange, and CountingLogWriter counts the formatting step in between.
 */
#include "rfb/common/LogWriter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingLogger : public Logger
{
public:
  explicit RecordingLogger(std::set<int> accepted) : m_accepted(std::move(accepted)) {}

  void print(int logLevel, const wchar_t *line) override { lines.emplace_back(logLevel, line); }
  bool acceptsLevel(int logLevel) override
  {
    asked.push_back(logLevel);
    return m_accepted.count(logLevel) != 0;
  }

  std::vector<std::pair<int, std::wstring>> lines;
  std::vector<int> asked;

private:
  std::set<int> m_accepted;
};

// Counts the lines it is asked to format.
class CountingLogWriter : public LogWriter
{
public:
  using LogWriter::LogWriter;
  int formatted = 0;

protected:
  std::wstring formatLine(const wchar_t *fmt, va_list args) override
  {
    formatted++;
    return LogWriter::formatLine(fmt, args);
  }
};

// One call per level, in the order 0, 1, 2, 3, 4, 5, 9 that the expected vectors rely on. Here %s
// takes a wide string and %S a narrow UTF-8 one.
void writeEveryLevel(LogWriter *log)
{
  log->critical(L"critical %s", L"墨舟");
  log->error(L"error %S", "\xF0\x9F\x98\x80");
  log->warning(L"warning %d", -2);
  log->notice(L"notice %u", 3u);
  log->info(L"info %I64d", 4LL);
  log->detail(L"Desktop size: %d, %d", 1920, 1080);
  log->debug(L"debug %%");
}

}  // namespace

TEST(LogWriterTest, EveryLevelReachesTheLoggerFormatted)
{
  RecordingLogger logger({0, 1, 2, 3, 4, 5, 9});
  CountingLogWriter log(&logger);
  writeEveryLevel(&log);
  std::vector<std::pair<int, std::wstring>> expected = {
    {0, L"critical 墨舟"}, {1, L"error \U0001F600"}, {2, L"warning -2"}, {3, L"notice 3"},
    {4, L"info 4"},        {5, L"Desktop size: 1920, 1080"},             {9, L"debug %"},
  };
  EXPECT_EQ(expected, logger.lines);
  EXPECT_EQ(7, log.formatted);
}

TEST(LogWriterTest, RefusedLevelsAreNeverFormatted)
{
  RecordingLogger logger({1, 4});
  CountingLogWriter log(&logger);
  writeEveryLevel(&log);
  // The question is put even for levels that are then refused, so all seven show up here while
  // just two lines get formatted.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 9}), logger.asked);
  std::vector<std::pair<int, std::wstring>> expected = {{1, L"error \U0001F600"}, {4, L"info 4"}};
  EXPECT_EQ(expected, logger.lines);
  EXPECT_EQ(2, log.formatted);

  // A refused line is not even looked at: a bad argument does no harm.
  log.debug(L"%s", reinterpret_cast<const wchar_t *>(1));
  EXPECT_EQ(2, log.formatted);
}

TEST(LogWriterTest, WithoutALoggerEveryCallDoesNothing)
{
  CountingLogWriter log(nullptr);
  writeEveryLevel(&log);
  EXPECT_EQ(0, log.formatted);
}

TEST(LogWriterTest, OutsideTextLoggedThroughPercentSStaysLiteral)
{
  RecordingLogger logger({2});
  LogWriter log(&logger);
  // The conversions sit in an argument, not in the format, so they must come out as plain text.
  const wchar_t *peerText = L"%s%n%d %S";
  log.warning(L"Peer said: %s", peerText);
  ASSERT_EQ(1u, logger.lines.size());
  EXPECT_EQ(L"Peer said: %s%n%d %S", logger.lines[0].second);
}
