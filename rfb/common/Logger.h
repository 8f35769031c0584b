#ifndef RFB_COMMON_LOGGER_H
#define RFB_COMMON_LOGGER_H

// The sink of remote-desktop log lines. Levels: 0 critical, 1 error, 2 warning,
// 3 notice, 4 info, 5 detail, 9 debug. Implementations are called from any thread.
class Logger
{
public:
  // Writes one finished line; it carries no time stamp, level name or line feed.
  virtual void print(int logLevel, const wchar_t *line) = 0;
  // Whether lines of this level are wanted; nothing is formatted for a refused level.
  virtual bool acceptsLevel(int logLevel) = 0;
  virtual ~Logger() {}
};

#endif
