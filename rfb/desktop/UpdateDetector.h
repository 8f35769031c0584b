#ifndef RFB_DESKTOP_UPDATE_DETECTOR_H
#define RFB_DESKTOP_UPDATE_DETECTOR_H

#include "rfb/common/GuiThread.h"
#include "rfb/server/UpdateKeeper.h"

#include "UpdateListener.h"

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

  UpdateKeeper *m_updateKeeper;
  UpdateListener *m_updateListener;
};

#endif
