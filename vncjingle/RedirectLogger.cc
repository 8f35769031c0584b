#include "vncjingle/RedirectLogger.h"

#include <wchar.h>

#include <string>

#include "rfb/common/Utf8Codec.h"

namespace {

// The source name under which remote-desktop lines appear in the log.
const char kSourceName[] = "RedirectLogger.cpp";

}  // namespace

RedirectLogger::RedirectLogger() {}

RedirectLogger::~RedirectLogger() {}

rtc::LoggingSeverity RedirectLogger::SeverityFor(int logLevel) {
  switch (logLevel) {
    case 0:
    case 1:
      return rtc::LS_ERROR;
    case 2:
      return rtc::LS_WARNING;
    case 3:
    case 4:
      return rtc::LS_INFO;
    default:
      return rtc::LS_VERBOSE;
  }
}

void RedirectLogger::print(int logLevel, const wchar_t* line) {
  try {
    rtc::LoggingSeverity severity = SeverityFor(logLevel);
    if (!rtc::LogEntry::Loggable(severity)) return;
    // Whole characters, Chinese and beyond the Basic Multilingual Plane alike.
    std::string text = line ? Utf8Codec::toUtf8(line, wcslen(line)) : std::string();
    rtc::LogEntry(kSourceName, __LINE__, severity).stream() << "VNC : " << text;
  } catch (...) {
    // A line that cannot be written is lost; the caller must not fail for it.
  }
}

// Lines the system log would drop are refused here, so that the remote-desktop code does not
// even format them.
bool RedirectLogger::acceptsLevel(int logLevel) {
  return rtc::LogEntry::Loggable(SeverityFor(logLevel));
}
