/*
 * Turns a stored view choice into a frame-buffer rectangle, converting a screen rectangle through
 * the desktop if one is given, then clipping it.
 */
#include "rfb/server/ViewAreaChoice.h"

#include "rfb/server/Desktop.h"

Rect ViewAreaChoice::compute(const Dimension &frameBufferSize, Desktop *desktop) const
{
  Rect fbRect = frameBufferSize.getRect();
  Rect area = fbRect;
  if (kind == RECTANGLE) {
    area = rect;
    if (desktop != nullptr) {
      desktop->toScreenRect(&area);
    }
  }
  Rect result = area.intersection(&fbRect);
  if (result.isEmpty()) {
    result.clear();
  }
  return result;
}
