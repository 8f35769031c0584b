#ifndef RFB_DESKTOP_UPDATE_DETECTOR_H
#define RFB_DESKTOP_UPDATE_DETECTOR_H

#include "rfb/common/GuiThread.h"
#include "rfb/server/UpdateKeeper.h"

#include "UpdateListener.h"

#include "rfb/common/LogWriter.h"

#include <memory>
#include <string>

class XConnection;

// A change detector of the polling and mirror drivers: a thread, created suspended, that
// writes what it finds into the update keeper and wakes the listener. Neither is owned.
class UpdateDetector : public GuiThread
{
public:
  UpdateDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener);
  virtual ~UpdateDetector();

protected:
  // The kernel's id of the calling thread, for the detectors' first log line.
  static int currentThreadId();
  // Opens the calling thread's own X connection; null, with the reason logged as an error
  // that names the detector, when the server cannot be reached.
  static std::unique_ptr<XConnection> connectToX(const std::string &displayName, LogWriter *log,
                                                 const wchar_t *detectorName);

  UpdateKeeper *m_updateKeeper;
  UpdateListener *m_updateListener;
};

#endif
