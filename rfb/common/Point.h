#ifndef RFB_COMMON_POINT_H
#define RFB_COMMON_POINT_H

// A position in frame-buffer or window coordinates.
class Point
{
public:
  Point() : x(0), y(0) {}
  Point(int x_, int y_) : x(x_), y(y_) {}

  void setPoint(int x_, int y_) { x = x_; y = y_; }
  void clear() { x = 0; y = 0; }
  // Moves the point by (dx, dy).
  void move(int dx, int dy) { x += dx; y += dy; }
  bool isEqualTo(const Point *other) const { return x == other->x && y == other->y; }
  bool operator==(const Point &other) const { return isEqualTo(&other); }
  bool operator!=(const Point &other) const { return !isEqualTo(&other); }

  int x;
  int y;
};

#endif
