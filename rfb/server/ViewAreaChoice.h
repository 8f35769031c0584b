#ifndef RFB_SERVER_VIEWAREACHOICE_H
#define RFB_SERVER_VIEWAREACHOICE_H

#include "rfb/common/Dimension.h"
#include "rfb/common/Rect.h"

class Desktop;

// Which part of the desktop a client sees: the whole frame buffer or a screen rectangle.
class ViewAreaChoice
{
public:
  enum Kind { WHOLE_FRAME_BUFFER, RECTANGLE };

  ViewAreaChoice() : kind(WHOLE_FRAME_BUFFER) {}
  explicit ViewAreaChoice(const Rect &r) : kind(RECTANGLE), rect(r) {}

  // The area in frame-buffer coordinates, inside the frame buffer (all zero when outside).
  Rect compute(const Dimension &frameBufferSize, Desktop *desktop) const;

  Kind kind;
  Rect rect;
};

#endif
