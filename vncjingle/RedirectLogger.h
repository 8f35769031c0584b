#ifndef VNCJINGLE_REDIRECTLOGGER_H_
#define VNCJINGLE_REDIRECTLOGGER_H_

#include "kit/base/logging.h"
#include "rfb/common/Logger.h"

// The remote-desktop code's log sink: writes each of its lines into the system
// log, behind "VNC : ", as UTF-8. Called from any remote-desktop thread; the
// system log serialises the writes.
class RedirectLogger : public Logger {
 public:
  RedirectLogger();
  ~RedirectLogger() override;

  // Levels 0 and 1 become Error, 2 Warning, 3 and 4 Info, any other Verbose.
  // A line the system log refuses is not converted at all; a failure to write
  // loses the line quietly.
  void print(int logLevel, const wchar_t* line) override;

  // Accepts exactly the levels that the system log would write now.
  bool acceptsLevel(int logLevel) override;

  static rtc::LoggingSeverity SeverityFor(int logLevel);
};

#endif  // VNCJINGLE_REDIRECTLOGGER_H_
