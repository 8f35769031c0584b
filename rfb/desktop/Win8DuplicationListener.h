#ifndef RFB_DESKTOP_WIN8DUPLICATIONLISTENER_H
#define RFB_DESKTOP_WIN8DUPLICATIONLISTENER_H

#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"

// What the capture threads report (from their own threads).
class Win8DuplicationListener
{
public:
  virtual ~Win8DuplicationListener() {}
  virtual void onChangedRegion(const Region *region) = 0;
  virtual void onCopyRect(const Rect *destination, int srcX, int srcY) = 0;
  virtual void onCursorPositionChanged(int x, int y) = 0;
  virtual void onCursorShapeChanged() = 0;
  // The thread cannot go on: the screen changed or the connection failed; a new capture
  // may work.
  virtual void onRecoverableError(const wchar_t *reason) = 0;
  virtual void onCriticalError(const wchar_t *reason) = 0;
};

#endif
