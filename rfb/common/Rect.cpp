/*
 * Computes edges and sizes in 64 bits and clamps them to the int range, so that extreme
 * coordinates stop at the limit instead of wrapping.
 */
#include "rfb/common/Rect.h"

#include <algorithm>
#include <climits>

namespace {

int saturate(int64_t v)
{
  if (v > INT_MAX) {
    return INT_MAX;
  }
  if (v < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

} // namespace

void Rect::move(int dx, int dy)
{
  // Each edge stops at the limit by itself: a right edge at 2147483640 moved by 10 ends at
  // 2147483647, which makes the rectangle 3 narrower if its left edge moves the full 10.
  left = saturate(static_cast<int64_t>(left) + dx);
  right = saturate(static_cast<int64_t>(right) + dx);
  top = saturate(static_cast<int64_t>(top) + dy);
  bottom = saturate(static_cast<int64_t>(bottom) + dy);
}

void Rect::setLocation(int x, int y)
{
  // The size is read before the corner changes, because it is derived from the edges.
  int width = getWidth();
  int height = getHeight();
  left = x;
  top = y;
  setWidth(width);
  setHeight(height);
}

void Rect::setWidth(int width)
{
  right = saturate(static_cast<int64_t>(left) + width);
}

void Rect::setHeight(int height)
{
  bottom = saturate(static_cast<int64_t>(top) + height);
}

int Rect::getWidth() const
{
  return saturate(static_cast<int64_t>(right) - left);
}

int Rect::getHeight() const
{
  return saturate(static_cast<int64_t>(bottom) - top);
}

int64_t Rect::area() const
{
  if (isEmpty()) {
    return 0;
  }
  return (static_cast<int64_t>(right) - left) * (static_cast<int64_t>(bottom) - top);
}

Rect Rect::intersection(const Rect *other) const
{
  Rect result(std::max(left, other->left), std::max(top, other->top),
              std::min(right, other->right), std::min(bottom, other->bottom));
  if (result.right < result.left || result.bottom < result.top) {
    result.clear();
  }
  return result;
}
