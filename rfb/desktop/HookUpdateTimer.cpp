/*
 * Waits for a first report, lets 100 ms pass so that later ones join it, then calls the listener;
 * a stop wakes both waits and skips the call.
 */
#include "HookUpdateTimer.h"

HookUpdateTimer::HookUpdateTimer(UpdateListener *updateListener)
  : m_updateListener(updateListener)
{
  resume();
}

HookUpdateTimer::~HookUpdateTimer()
{
  terminate();
  wait();
}

void HookUpdateTimer::sear()
{
  m_updateEvent.notify();
}

void HookUpdateTimer::wakeForStop()
{
  m_updateEvent.notify();
  m_delayEvent.notify();
}

void HookUpdateTimer::execute()
{
  while (!stopRequested()) {
    m_updateEvent.waitForEvent();
    m_delayEvent.waitForEvent(DELAY_MS);
    if (!stopRequested()) {
      m_updateListener->onScreenChanged();
    }
  }
}
