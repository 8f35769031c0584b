/*
 * Maps connection, crash and service events to an event id and a text pattern with at most one
 * argument, and passes them all to report(). That method checks m_sourceOpen under m_lock and
 * drops the event while the flag is false, as the constructor leaves it. enable() writes an error
 * to the ordinary log and does not touch the flag.
 */
#include "rfb/server/WinEventLogWriter.h"

#include "rfb/common/AutoLock.h"

namespace {
const uint32_t EVENT_INFO = 0x20101;
const uint32_t EVENT_WARNING = 0x20102;
const uint32_t EVENT_ERROR = 0xC0020103;
} // namespace

// The log is borrowed: the destructor does not delete it, so it must still exist whenever enable()
// is called.
WinEventLogWriter::WinEventLogWriter(LogWriter *log) : m_sourceOpen(false), m_log(log)
{
}

WinEventLogWriter::~WinEventLogWriter()
{
}

bool WinEventLogWriter::isEnabled()
{
  AutoLock al(&m_lock);
  return m_sourceOpen;
}

void WinEventLogWriter::enable()
{
  m_log->error(L"Cannot update event sources registry subkey: %s",
               L"the system event log is not available on this platform");
}

void WinEventLogWriter::report(uint32_t eventId, const wchar_t *format,
                               const StringStorage *argument)
{
  AutoLock al(&m_lock);
  if (!m_sourceOpen) {
    return;
  }
  // No event source exists on this platform, so nothing gets here.
  (void)eventId;
  (void)format;
  (void)argument;
}

void WinEventLogWriter::onAuthenticated(const StringStorage *peerName)
{
  report(EVENT_INFO, L"Authentication passed by %s", peerName);
}

void WinEventLogWriter::onAuthFailed(const StringStorage *peerName)
{
  report(EVENT_WARNING, L"Authentication failed from %s", peerName);
}

void WinEventLogWriter::onDisconnect(const StringStorage *message)
{
  // The message is passed as the argument, not as the pattern, so a percent sign in it is not
  // taken for a conversion.
  report(EVENT_INFO, L"%s", message);
}

void WinEventLogWriter::onCrash(const StringStorage *dumpPath)
{
  report(EVENT_ERROR, L"Application crashed. Debug information has been saved to %s", dumpPath);
}

void WinEventLogWriter::onStarted()
{
  report(EVENT_INFO, L"Service has been started successfully", nullptr);
}

void WinEventLogWriter::onTerminated(const StringStorage *reason)
{
  report(EVENT_ERROR, L"Service has been terminated for the following reason: %s", reason);
}

void WinEventLogWriter::onStopped()
{
  report(EVENT_INFO, L"Service has been stopped", nullptr);
}
