#ifndef RFB_COMMON_RECT_H
#define RFB_COMMON_RECT_H

#include <cstdint>

// A rectangle whose right and bottom edges are exclusive: (0, 0, 10, 10) covers the
// pixels 0..9 in both directions. Width and height are computed without overflow and
// saturate at the int range, so rectangles built from peer values are safe to measure.
class Rect
{
public:
  Rect() : left(0), top(0), right(0), bottom(0) {}
  Rect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  // The rectangle (0, 0, width, height).
  Rect(int width, int height) : left(0), top(0), right(width), bottom(height) {}
  Rect(const Rect &other) = default;
  Rect &operator=(const Rect &other) = default;
  virtual ~Rect() {}

  void setRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void setRect(const Rect *other) { *this = *other; }
  void clear() { left = top = right = bottom = 0; }

  // Moves the rectangle by (dx, dy).
  void move(int dx, int dy);
  // Moves the top-left corner to (x, y), keeping the size.
  void setLocation(int x, int y);
  // Changes the size, keeping the top-left corner.
  void setWidth(int width);
  void setHeight(int height);
  void setSize(int width, int height) { setWidth(width); setHeight(height); }

  int getWidth() const;
  int getHeight() const;
  // Empty when the width or the height is not positive.
  bool isEmpty() const { return right <= left || bottom <= top; }
  // Width times height, 0 for an empty rectangle.
  int64_t area() const;

  // The common part: (max of lefts, max of tops, min of rights, min of bottoms), all zero
  // when the rectangles are apart. Rectangles that merely touch give a rectangle of zero
  // width or height at the touching line.
  Rect intersection(const Rect *other) const;
  bool intersects(const Rect *other) const { return !intersection(other).isEmpty(); }
  // Whether the point lies inside (right and bottom exclusive).
  bool isPointInRect(int x, int y) const
  {
    return x >= left && x < right && y >= top && y < bottom;
  }

  bool isEqualTo(const Rect *other) const
  {
    return left == other->left && top == other->top && right == other->right &&
           bottom == other->bottom;
  }
  bool operator==(const Rect &other) const { return isEqualTo(&other); }
  bool operator!=(const Rect &other) const { return !isEqualTo(&other); }

  int left;
  int top;
  int right;
  int bottom;
};

#endif
