#ifndef RFB_DESKTOP_DESKTOPCONFIGLOCAL_H
#define RFB_DESKTOP_DESKTOPCONFIGLOCAL_H

#include <cstdint>

#include "InputBlocker.h"

// The desktop's input-blocking configuration: blocking stays off for the desktop's whole life.
// Owns the input blocker.
class DesktopConfigLocal
{
public:
  explicit DesktopConfigLocal(InputBlocker *blocker);
  virtual ~DesktopConfigLocal();

  virtual void updateByNewSettings();
  virtual bool remoteInputAllowed();
  virtual uint64_t getLastInputTime();
  virtual void correctLastTime(uint64_t timeMs);

private:
  DesktopConfigLocal(const DesktopConfigLocal &) = delete;
  DesktopConfigLocal &operator=(const DesktopConfigLocal &) = delete;

  InputBlocker *m_blocker;
};

#endif
