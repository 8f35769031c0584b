#ifndef RFB_SERVER_UPDATECONTAINER_H
#define RFB_SERVER_UPDATECONTAINER_H

#include "rfb/common/Point.h"
#include "rfb/common/Region.h"

// What changed on a desktop since the last look: a plain record copied by value.
struct UpdateContainer
{
  // Destination of one copy-rectangle move; its content comes from copySrc (the source of the
  // copied region's top-left corner).
  Region copiedRegion;
  Region changedRegion;
  Region videoRegion;
  bool screenSizeChanged = false;
  bool cursorPosChanged = false;
  bool cursorShapeChanged = false;
  Point copySrc;
  Point cursorPos;

  void clear()
  {
    copiedRegion.clear();
    changedRegion.clear();
    videoRegion.clear();
    screenSizeChanged = cursorPosChanged = cursorShapeChanged = false;
    copySrc.clear();
    cursorPos.clear();
  }
  bool isEmpty() const
  {
    return copiedRegion.isEmpty() && changedRegion.isEmpty() && videoRegion.isEmpty() &&
           !screenSizeChanged && !cursorPosChanged && !cursorShapeChanged;
  }
};

#endif
