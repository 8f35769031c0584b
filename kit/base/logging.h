#ifndef KIT_BASE_LOGGING_H_
#define KIT_BASE_LOGGING_H_

// The process-wide log. A line is begun with its source file, line and
// severity, its text and numbers are streamed in, and it is written when the
// statement ends:
//
//   LOG(LS_INFO) << "joined " << room << " with " << count << " members";
//   LOG_ERRNO(LS_ERROR) << "open " << path;   // adds " : [0x00000002] No such file..."
//
// A line below the minimum severity is not formatted at all: nothing right of
// the macro is evaluated. Peer text is always streamed, never used as a format.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>

#include "kit/base/logstream.h"

namespace rtc {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,  // as a level: nothing is logged
};

enum LogErrorContext {
  ERRCTX_NONE,
  ERRCTX_ERRNO,  // the error number is an errno value
};

class LogEntry {
 public:
  LogEntry(const char* file, int line, LoggingSeverity sev,
           LogErrorContext err_ctx = ERRCTX_NONE, int err = 0);
  ~LogEntry();

  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  std::ostream& stream() { return print_stream_; }

  // Whether a line of this severity is written anywhere at all.
  static bool Loggable(LoggingSeverity sev);
  static LoggingSeverity GetMinLogSeverity();

  // Configures the log from blank-separated option words:
  //   tstamp      lines begin with the time since the first line, [sss:mmm]
  //   thread      lines carry the thread id, [hex]
  //   base64      lines are stored as plain text (Base64 is the default)
  //   sensitive verbose info warning error none
  //               set the current level (initially verbose)
  //   file        the log file takes lines from the current level up
  //   debug       standard error takes lines from the current level up
  // Unknown words are ignored. The file is created (or truncated) at
  // |file_name| and never grows past |size_limit| bytes; a limit of 0, a file
  // level of none or a file that cannot be opened means no file output.
  // Replaces every stream added before. Call before other threads log.
  static void ApplyLogOptions(const std::string& options, const std::string& file_name,
                              size_t size_limit);

  // Adds a stream that takes lines from |min_sev| up. The log owns it until
  // the next ApplyLogOptions or ResetForTesting.
  static void AddLogToStream(std::unique_ptr<LogStream> stream, LoggingSeverity min_sev);

  // Back to the state at process start: no streams, no timestamps or thread
  // ids, Base64 on, nothing logged, and the start time forgotten.
  static void ResetForTesting();

 private:
  static void LogSlowWrite(int64_t millis, size_t bytes);
  static void OutputToDebug(const std::string& line);
  // Returns the milliseconds spent waiting for the lock and writing.
  static int64_t OutputToStreams(const std::string& line, LoggingSeverity sev);

  std::ostringstream print_stream_;
  LoggingSeverity severity_;
  LogErrorContext err_ctx_;
  int err_;
  bool loggable_;  // decided once, when the line is begun
  bool check_slow_;
};

// Turns the streamed expression into void so that it fits the ?: of the
// macros below.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace rtc

#define LOG_SEVERITY_PRECONDITION(sev) \
  !(rtc::LogEntry::Loggable(sev)) ? (void)0 : rtc::LogMessageVoidify() &

// LOG(LS_INFO): a line of a fixed severity.
#define LOG(sev)                               \
  LOG_SEVERITY_PRECONDITION(rtc::sev)          \
  rtc::LogEntry(__FILE__, __LINE__, rtc::sev).stream()

// LOG_V(severity): a line whose severity is a value.
#define LOG_V(sev)                        \
  LOG_SEVERITY_PRECONDITION(sev)          \
  rtc::LogEntry(__FILE__, __LINE__, sev).stream()

// LOG_F(LS_INFO): a line that begins with the calling function's name.
#define LOG_F(sev) LOG(sev) << __FUNCTION__ << ": "

// LOG_ERRNO_EX(LS_ERROR, err): a line with the context of errno value |err|.
#define LOG_ERRNO_EX(sev, err)                                           \
  LOG_SEVERITY_PRECONDITION(rtc::sev)                                    \
  rtc::LogEntry(__FILE__, __LINE__, rtc::sev, rtc::ERRCTX_ERRNO, (err)).stream()

// LOG_ERRNO(LS_ERROR): a line with the context of the current errno.
#define LOG_ERRNO(sev) LOG_ERRNO_EX(sev, errno)

#endif  // KIT_BASE_LOGGING_H_
