#ifndef RFB_DESKTOP_HOOK_UPDATE_TIMER_H
#define RFB_DESKTOP_HOOK_UPDATE_TIMER_H

#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"

#include "UpdateListener.h"

// Coalesces bursts of hook reports: the listener is woken once, about 100 ms after the first
// report of a burst. Runs from its construction to its destruction.
class HookUpdateTimer : public Thread
{
public:
  static const unsigned int DELAY_MS = 100;

  explicit HookUpdateTimer(UpdateListener *updateListener);
  virtual ~HookUpdateTimer();

  // A hook report arrived.
  void sear();

protected:
  void execute() override;
  void wakeForStop() override;

private:
  WindowsEvent m_updateEvent;
  WindowsEvent m_delayEvent;
  UpdateListener *m_updateListener;
};

#endif
