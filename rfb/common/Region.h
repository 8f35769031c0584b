#ifndef RFB_COMMON_REGION_H
#define RFB_COMMON_REGION_H

#include "rfb/common/Rect.h"

#include <cstdint>
#include <vector>

// A set of pixels kept as y-x sorted, non-overlapping rectangles grouped into horizontal
// bands (banded region algebra). Neighbouring bands with the same boxes are always merged,
// so two equal sets have the same boxes. Coordinates are 16-bit: rectangles are clamped to
// -32767..32767 on the way in, never wrapped.
//
// A region whose storage could not be allocated becomes "broken": it behaves as empty and
// makes every operation it takes part in give a broken result. Operations never throw.
//
// Single-box regions never allocate. A Region is used by one thread at a time.
class Region
{
public:
  // The empty region.
  Region();
  // The rectangle, or the empty region when it has no area.
  explicit Region(const Rect &rect);
  Region(const Region &src);
  Region &operator=(const Region &src);
  virtual ~Region();

  // Makes this region a copy of src.
  void set(const Region *src);
  // Empties the region; its bounds collapse at their top-left corner.
  void clear();

  // Union with the rectangle; an empty rectangle changes nothing.
  void addRect(const Rect *rect);
  // Union.
  void add(const Region *other);
  // Removes the other region.
  void subtract(const Region *other);
  // Keeps the common part.
  void intersect(const Region *other);
  // Intersection with the rectangle; an empty rectangle empties the region.
  void crop(const Rect *rect);
  // Moves the region; what leaves -32767..32767 is cut off.
  void translate(int dx, int dy);

  bool isEmpty() const;
  // Whether an allocation failed (the region then behaves as empty).
  bool isBroken() const;
  // Number of rectangles.
  int getCount() const;
  // The bounding box.
  Rect getBounds() const;
  // Clears dst and appends every rectangle, top to bottom and left to right in a band.
  void getRectVector(std::vector<Rect> *dst) const;
  // Whether the pixel (x, y) belongs to the region.
  bool isPointInside(int x, int y) const;
  // Same set of pixels (two empty regions are equal).
  bool equals(const Region *other) const;

  struct Box {
    int16_t x1, y1, x2, y2;
  };
  struct Data;

private:
  enum Operation { UNION, INTERSECTION, SUBTRACTION };

  int numRects() const;
  int capacity() const;
  Box *boxes() const;
  void freeData();
  bool makeBroken();
  bool grow(int n);
  bool appendBox(int x1, int y1, int x2, int y2);
  int coalesce(int prevStart, int curStart);
  void shrinkToFit();
  void recomputeExtents();
  bool copyFrom(const Region *src);
  static bool unite(Region *dst, const Region *r1, const Region *r2);
  static bool intersectInto(Region *dst, const Region *r1, const Region *r2);
  static bool subtractInto(Region *dst, const Region *m, const Region *s);
  bool combine(const Region *r1, const Region *r2, Operation op, bool keep1, bool keep2);
  bool overlapBand(Operation op, const Box *r1, const Box *r1End, const Box *r2,
                   const Box *r2End, int y1, int y2);
  bool appendBand(const Box *r, const Box *rEnd, int y1, int y2);
  bool appendUpperPart(const Box *r, const Box *rEnd, int ybot, int lowerTop, int *prevBand);

  Box m_extents;
  // Null: the region is exactly m_extents.
  Data *m_data;
};

#endif
