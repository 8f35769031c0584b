/*
 * Holds the keeper and listener that concrete detectors report to, and gives their threads a
 * kernel thread id and an X connection.
 */
#include "UpdateDetector.h"

#include "platform/XConnection.h"

#include <stdexcept>

#include <sys/syscall.h>
#include <unistd.h>

UpdateDetector::UpdateDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener)
  : m_updateKeeper(updateKeeper),
    m_updateListener(updateListener)
{
}

UpdateDetector::~UpdateDetector()
{
}

int UpdateDetector::currentThreadId()
{
  return static_cast<int>(::syscall(SYS_gettid));
}

std::unique_ptr<XConnection> UpdateDetector::connectToX(const std::string &displayName,
                                                       LogWriter *log, const wchar_t *detectorName)
{
  try {
    // The constructor's exception is turned into null here, so a detector must test the result
    // before using it.
    return std::unique_ptr<XConnection>(new XConnection(displayName));
  } catch (const std::exception &e) {
    log->error(L"The %s cannot reach the X server: %hs", detectorName, e.what());
    return nullptr;
  }
}
