/*
 * Forwards to an input blocker that it owns and deletes, so the caller must pass a heap object and
 * not delete it. Updating the settings turns all four kinds of blocking off; the other calls pass
 * straight through.
 */
#include "DesktopConfigLocal.h"

DesktopConfigLocal::DesktopConfigLocal(InputBlocker *blocker) : m_blocker(blocker) {}

DesktopConfigLocal::~DesktopConfigLocal()
{
  delete m_blocker;
}

void DesktopConfigLocal::updateByNewSettings()
{
  m_blocker->setKeyboardBlocking(false);
  m_blocker->setMouseBlocking(false);
  m_blocker->setSoftKeyboardBlocking(false, 1000);
  m_blocker->setSoftMouseBlocking(false, 1000);
}

bool DesktopConfigLocal::remoteInputAllowed()
{
  return m_blocker->remoteInputAllowed();
}

uint64_t DesktopConfigLocal::getLastInputTime()
{
  return m_blocker->getLastInputTime();
}

void DesktopConfigLocal::correctLastTime(uint64_t timeMs)
{
  m_blocker->correctLastTime(timeMs);
}
