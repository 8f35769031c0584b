/*
 * Passes each printf-style call to vprint with a fixed level; there the logger is asked first, and
 * only then is the line formatted and printed. The logger is held as a plain pointer and not
 * deleted here, so it must outlive the writer.
 */
#include "rfb/common/LogWriter.h"

#include "rfb/common/WideFormat.h"

#include <new>
#include <string>

LogWriter::LogWriter(Logger *logger)
  : m_logger(logger)
{
}

LogWriter::~LogWriter()
{
}

// A variadic function cannot hand its arguments on directly, so each generated method wraps them
// in a va_list for the shared vprint.
#define LOG_WRITER_LEVEL(name, level)            \
  void LogWriter::name(const wchar_t *fmt, ...)  \
  {                                              \
    va_list args;                                \
    va_start(args, fmt);                         \
    vprint(level, fmt, args);                    \
    va_end(args);                                \
  }

LOG_WRITER_LEVEL(critical, LOG_CRITICAL)
LOG_WRITER_LEVEL(error, LOG_ERROR)
LOG_WRITER_LEVEL(warning, LOG_WARNING)
LOG_WRITER_LEVEL(notice, LOG_NOTICE)
LOG_WRITER_LEVEL(info, LOG_INFO)
LOG_WRITER_LEVEL(detail, LOG_DETAIL)
LOG_WRITER_LEVEL(debug, LOG_DEBUG)

#undef LOG_WRITER_LEVEL

void LogWriter::vprint(int logLevel, const wchar_t *fmt, va_list args)
{
  if (m_logger == nullptr || !m_logger->acceptsLevel(logLevel)) {
    return;
  }
  std::wstring line;
  try {
    line = formatLine(fmt, args);
  } catch (const std::bad_alloc &) {
    return;  // a line that cannot be formatted is dropped
  }
  m_logger->print(logLevel, line.c_str());
}

std::wstring LogWriter::formatLine(const wchar_t *fmt, va_list args)
{
  return WideFormat::vformat(fmt, args);
}
