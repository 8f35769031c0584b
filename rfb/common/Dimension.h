#ifndef RFB_COMMON_DIMENSION_H
#define RFB_COMMON_DIMENSION_H

#include "rfb/common/Rect.h"

#include <cstdint>

// A width and a height.
class Dimension
{
public:
  Dimension() : width(0), height(0) {}
  Dimension(int w, int h) : width(w), height(h) {}
  // The size of the rectangle.
  explicit Dimension(const Rect *r) : width(r->getWidth()), height(r->getHeight()) {}
  Dimension(const Dimension &other) = default;
  Dimension &operator=(const Dimension &other) = default;
  virtual ~Dimension() {}

  void setDim(int w, int h) { width = w; height = h; }
  void clear() { width = height = 0; }
  // The rectangle (0, 0, width, height).
  Rect getRect() const { return Rect(0, 0, width, height); }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  // Width times height (64-bit, so peer-sized values cannot overflow), 0 when empty.
  int64_t area() const { return isEmpty() ? 0 : static_cast<int64_t>(width) * height; }

  bool isEqualTo(const Dimension *other) const
  {
    return width == other->width && height == other->height;
  }
  bool operator==(const Dimension &other) const { return isEqualTo(&other); }
  bool operator!=(const Dimension &other) const { return !isEqualTo(&other); }

  int width;
  int height;
};

#endif
