#ifndef RFB_COMMON_LOGWRITER_H
#define RFB_COMMON_LOGWRITER_H

#include "rfb/common/Logger.h"

#include <cstdarg>
#include <string>

// Formats printf-style wide log lines and hands them to a Logger. The format strings
// follow the wide printf of the remote-desktop code: %s and %c take wide arguments,
// %S and %hs narrow (UTF-8) ones. Never pass outside text as the format: log it
// through "%s".
class LogWriter
{
public:
  // The logger may be null; then every call does nothing.
  LogWriter(Logger *logger);
  virtual ~LogWriter();

  void critical(const wchar_t *fmt, ...);
  void error(const wchar_t *fmt, ...);
  void warning(const wchar_t *fmt, ...);
  void notice(const wchar_t *fmt, ...);
  void info(const wchar_t *fmt, ...);
  void detail(const wchar_t *fmt, ...);
  void debug(const wchar_t *fmt, ...);

  static const int LOG_CRITICAL = 0;
  static const int LOG_ERROR = 1;
  static const int LOG_WARNING = 2;
  static const int LOG_NOTICE = 3;
  static const int LOG_INFO = 4;
  static const int LOG_DETAIL = 5;
  static const int LOG_DEBUG = 9;

protected:
  // Formats one accepted line. Only called after the logger accepted the level.
  virtual std::wstring formatLine(const wchar_t *fmt, va_list args);

private:
  void vprint(int logLevel, const wchar_t *fmt, va_list args);

  Logger *m_logger;
};

#endif
