/*
 * Builds each log line in a LogEntry: the constructor decides whether the severity is wanted and
 * writes the prefix, the caller adds text, and the destructor finishes the line and sends it to
 * standard error and to the streams. The shared LogState holds the options, the streams and a
 * minimum level derived from both, which lets an unwanted line be dropped without taking the lock.
 * Whatever changes the debug level or the stream list must therefore update the minimum level too.
 */
#include "kit/base/logging.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/base/base64.h"
#include "kit/base/circularfilestream.h"
#include "kit/base/timeutils.h"

namespace rtc {

namespace {

// A write to the streams that takes this long is reported.
const int64_t kSlowLogMillis = 50;
// Marks a start time that has not been set; 0 would not do, since a clock may really read 0.
const int64_t kNoStartTime = INT64_MIN;

// Indexed by severity, so the order must follow the LoggingSeverity values.
const char* const kSeverityNames[] = {"Sensitive", "Verbose", "Info", "Warning", "Error"};

struct StreamEntry {
  std::unique_ptr<LogStream> stream;
  int min_sev;
};

// The options change only while the log is configured, before other threads
// log; they are atomics so that readers never race with a late change.
// The stream list is guarded by the log lock.
struct LogState {
  std::atomic<bool> timestamp{false};
  std::atomic<bool> thread_id{false};
  std::atomic<bool> base64{true};
  std::atomic<int> debug_level{LS_NONE};
  std::atomic<int> min_level{LS_NONE};
  std::atomic<int64_t> start_time{kNoStartTime};

  std::mutex lock;
  std::vector<StreamEntry> streams;
};

// Never destroyed, so that lines logged while the process ends find it intact.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

// The part of a path after its last "/" or "\".
const char* FileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

int64_t ElapsedSinceStart() {
  LogState& state = State();
  int64_t now = TimeMillis();
  int64_t start = kNoStartTime;
  // The first timestamped line of the run fixes the start time.
  if (!state.start_time.compare_exchange_strong(start, now)) {
    return now > start ? now - start : 0;
  }
  return 0;
}

// Writes the whole buffer unless the stream stops taking bytes.
void WriteAll(LogStream* stream, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t n = stream->Write(data.data() + done, data.size() - done);
    if (n == 0) return;
    done += n;
  }
}

// Levels at the caller's lock: the lowest of the debug level and the streams.
int ComputeMinLevel(int debug_level, const std::vector<StreamEntry>& streams) {
  int min_level = debug_level;
  for (const StreamEntry& entry : streams) {
    if (entry.min_sev < min_level) min_level = entry.min_sev;
  }
  return min_level;
}

}  // namespace

LogEntry::LogEntry(const char* file, int line, LoggingSeverity sev,
                   LogErrorContext err_ctx, int err)
    : severity_(sev), err_ctx_(err_ctx), err_(err), loggable_(Loggable(sev)), check_slow_(true) {
  LogState& state = State();
  // An entry that is not loggable gets no prefix, and its destructor returns at once as well.
  if (!loggable_) return;
  char buf[64];
  if (state.timestamp.load(std::memory_order_relaxed)) {
    // Seconds and milliseconds since the first timestamped line: 12345 ms prints as [012:345].
    int64_t elapsed = ElapsedSinceStart();
    snprintf(buf, sizeof(buf), "[%03lld:%03lld] ",
             static_cast<long long>(elapsed / kNumMillisecsPerSec),
             static_cast<long long>(elapsed % kNumMillisecsPerSec));
    print_stream_ << buf;
  }
  if (state.thread_id.load(std::memory_order_relaxed)) {
    snprintf(buf, sizeof(buf), "[%lx] ", static_cast<unsigned long>(gettid()));
    print_stream_ << buf;
  }
  if (sev == LS_WARNING || sev == LS_ERROR) {
    print_stream_ << kSeverityNames[sev] << "(" << FileName(file ? file : "") << ":" << line
                  << "): ";
  }
}

LogEntry::~LogEntry() {
  if (!loggable_) return;
  if (err_ctx_ == ERRCTX_ERRNO) {
    char hex[16];
    snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(err_));
    char text[256];
    // The returned pointer is printed, not the buffer, because GNU strerror_r may return a fixed
    // string and leave the buffer unused.
    print_stream_ << " : [0x" << hex << "] " << strerror_r(err_, text, sizeof(text));
  }
  print_stream_ << "\n";
  const std::string line = print_stream_.str();

  if (severity_ >= State().debug_level.load(std::memory_order_relaxed)) OutputToDebug(line);

  int64_t took = OutputToStreams(line, severity_);
  // The lock has been released by now, which the report needs, since it goes through the same
  // streams and the mutex is not recursive.
  if (check_slow_ && took >= kSlowLogMillis) LogSlowWrite(took, line.size());
}

bool LogEntry::Loggable(LoggingSeverity sev) {
  return sev < LS_NONE && sev >= State().min_level.load(std::memory_order_relaxed);
}

LoggingSeverity LogEntry::GetMinLogSeverity() {
  return static_cast<LoggingSeverity>(State().min_level.load());
}

void LogEntry::LogSlowWrite(int64_t millis, size_t bytes) {
  if (!Loggable(LS_WARNING)) return;
  LogEntry entry(__FILE__, __LINE__, LS_WARNING);
  // The report is itself written when entry goes out of scope. Without this flag a slow stream
  // would make each report cause another.
  entry.check_slow_ = false;
  entry.stream() << "Slow log: took " << millis << "ms to write " << bytes << " bytes.";
}

void LogEntry::OutputToDebug(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int64_t LogEntry::OutputToStreams(const std::string& line, LoggingSeverity sev) {
  LogState& state = State();
  const std::string encoded =
      state.base64.load(std::memory_order_relaxed) ? Base64::Encode(line) : std::string();
  // An empty string stands for encoding switched off. A line from the destructor ends in a newline
  // and so never encodes to nothing. Streams that ask for plain text get the line itself either
  // way.
  const std::string& data = encoded.empty() ? line : encoded;
  // The time counts from just before the wait for the lock.
  int64_t begin = TimeMillis();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    for (StreamEntry& entry : state.streams) {
      if (sev >= entry.min_sev)
        WriteAll(entry.stream.get(), entry.stream->PlainText() ? line : data);
    }
  }
  return TimeMillis() - begin;
}

// Reads the words from left to right; a level word applies to the "file" and "debug" words after
// it. "info file warning debug" logs to the file from info and to standard error from warning, and
// without a level word verbose applies. Unknown words are ignored. Options already switched on
// stay on when their word is absent.
void LogEntry::ApplyLogOptions(const std::string& options, const std::string& file_name,
                               size_t size_limit) {
  LogState& state = State();
  int current_level = LS_VERBOSE;
  int debug_level = state.debug_level.load();
  int file_level = LS_NONE;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    // Without a "file" word, the new file takes over the lowest level of the current streams.
    for (const StreamEntry& entry : state.streams) {
      if (entry.min_sev < file_level) file_level = entry.min_sev;
    }
  }

  static const char* const kLevelWords[] = {"sensitive", "verbose", "info",
                                            "warning",   "error",   "none"};
  std::istringstream words(options);
  std::string word;
  while (words >> word) {
    if (word == "tstamp") {
      state.timestamp = true;
    } else if (word == "thread") {
      state.thread_id = true;
    } else if (word == "base64") {
      // Encoding is on by default, and this word turns it off.
      state.base64 = false;
    } else if (word == "file") {
      file_level = current_level;
    } else if (word == "debug") {
      debug_level = current_level;
    } else {
      for (int level = LS_SENSITIVE; level <= LS_NONE; ++level) {
        if (word == kLevelWords[level]) current_level = level;
      }
    }
  }

  // A limit of 0 leaves no room for a single byte: such a log has no file.
  std::unique_ptr<CircularFileStream> file;
  if (file_level != LS_NONE && size_limit > 0) {
    file.reset(new CircularFileStream(size_limit));
    if (!file->Open(file_name)) file.reset();
  }

  std::lock_guard<std::mutex> hold(state.lock);
  state.debug_level = debug_level;
  // Replaces the whole list, streams from AddLogToStream included, even when the new file could
  // not be opened.
  state.streams.clear();
  if (file) state.streams.push_back(StreamEntry{std::move(file), file_level});
  state.min_level = ComputeMinLevel(debug_level, state.streams);
}

void LogEntry::AddLogToStream(std::unique_ptr<LogStream> stream, LoggingSeverity min_sev) {
  LogState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.streams.push_back(StreamEntry{std::move(stream), min_sev});
  // Without this update, Loggable would go on dropping lines that only the new stream wants.
  state.min_level = ComputeMinLevel(state.debug_level.load(), state.streams);
}

void LogEntry::ResetForTesting() {
  LogState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.streams.clear();
  state.timestamp = false;
  state.thread_id = false;
  state.base64 = true;
  state.debug_level = LS_NONE;
  state.min_level = LS_NONE;
  // Makes the next timestamped line count from zero again.
  state.start_time = kNoStartTime;
}

}  // namespace rtc
