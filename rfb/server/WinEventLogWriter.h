#ifndef RFB_SERVER_WINEVENTLOGWRITER_H
#define RFB_SERVER_WINEVENTLOGWRITER_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/ServerListeners.h"

// Reports of a crashed program.
class ApplicationCrashEvents
{
public:
  virtual ~ApplicationCrashEvents() {}
  virtual void onCrash(const StringStorage *dumpPath) = 0;
};

// Reports of a service's life.
class WinServiceEvents
{
public:
  virtual ~WinServiceEvents() {}
  virtual void onStarted() = 0;
  virtual void onTerminated(const StringStorage *reason) = 0;
  virtual void onStopped() = 0;
  virtual void enable() = 0;
};

// Writes connection and service events to the system's event log. Linux has no such log:
// the event source can never be opened, enable() says so in the log, and every report is
// dropped. The writer still takes the texts, so the callers need no platform cases.
class WinEventLogWriter : public NewConnectionEvents,
                          public ApplicationCrashEvents,
                          public WinServiceEvents
{
public:
  explicit WinEventLogWriter(LogWriter *log);
  ~WinEventLogWriter() override;

  void onAuthenticated(const StringStorage *peerName) override;
  void onAuthFailed(const StringStorage *peerName) override;
  void onDisconnect(const StringStorage *message) override;
  void onCrash(const StringStorage *dumpPath) override;
  void onStarted() override;
  void onTerminated(const StringStorage *reason) override;
  void onStopped() override;
  void enable() override;

  // Whether an event source is open (never on Linux).
  bool isEnabled();

private:
  void report(uint32_t eventId, const wchar_t *format, const StringStorage *argument);

  LocalMutex m_lock;
  bool m_sourceOpen;
  LogWriter *m_log;
};

#endif
