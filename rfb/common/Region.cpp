/*
 * Keeps a set of pixels as boxes sorted into horizontal bands and computes unions, intersections
 * and differences of such sets. The boxes of a band share top and bottom and run from left to
 * right without touching. A null m_data means one box, held in m_extents; otherwise m_data points
 * to a heap block or to one of two shared blocks, for empty and for broken. The public operations
 * call unite, intersectInto or subtractInto, which settle the simple cases and leave the rest to
 * combine. A failed allocation makes the region broken, and combining passes that state on.
 */
#include "rfb/common/Region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Storage block: capacity and count, followed by the boxes.
struct Region::Data {
  // A capacity of 0 marks a shared block, which must not be freed.
  int32_t size;
  int32_t numRects;
};

namespace {

typedef Region::Box Box;

const int COORD_MAX = 32767;
const int COORD_MIN = -32767;

// Shared blocks, never freed: the empty region and the region whose storage failed.
Region::Data g_emptyData = {0, 0};
Region::Data g_brokenData = {0, 0};

// Clamps to -32767..32767, so a rectangle that reaches to 40000 is cut at 32767 rather than
// wrapped by the cast.
int16_t clampCoord(int v)
{
  return static_cast<int16_t>(std::min(std::max(v, COORD_MIN), COORD_MAX));
}

Box *boxesOf(Region::Data *data)
{
  return reinterpret_cast<Box *>(data + 1);
}

Region::Data *allocData(int64_t n)
{
  // The limit keeps the byte count within INT32_MAX, so neither it nor the capacity stored as
  // int32_t can overflow.
  if (n <= 0 || n > (INT32_MAX - 16) / static_cast<int64_t>(sizeof(Box))) {
    return nullptr;
  }
  return static_cast<Region::Data *>(
      malloc(sizeof(Region::Data) + static_cast<size_t>(n) * sizeof(Box)));
}

Region::Data *reallocData(Region::Data *data, int64_t n)
{
  if (n <= 0 || n > (INT32_MAX - 16) / static_cast<int64_t>(sizeof(Box))) {
    return nullptr;
  }
  return static_cast<Region::Data *>(
      realloc(data, sizeof(Region::Data) + static_cast<size_t>(n) * sizeof(Box)));
}

// Whether the boxes share some area.
bool extentsOverlap(const Box &a, const Box &b)
{
  return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

// Whether a contains b.
bool subsumes(const Box &a, const Box &b)
{
  return a.x1 <= b.x1 && a.x2 >= b.x2 && a.y1 <= b.y1 && a.y2 >= b.y2;
}

// The end of the band that starts at r.
const Box *bandEnd(const Box *r, const Box *end)
{
  const Box *e = r + 1;
  while (e != end && e->y1 == r->y1) {
    e++;
  }
  return e;
}

} // namespace

Region::Region()
  : m_data(&g_emptyData)
{
  m_extents.x1 = m_extents.y1 = m_extents.x2 = m_extents.y2 = 0;
}

Region::Region(const Rect &rect)
  : m_data(nullptr)
{
  m_extents.x1 = clampCoord(rect.left);
  m_extents.y1 = clampCoord(rect.top);
  m_extents.x2 = clampCoord(rect.right);
  m_extents.y2 = clampCoord(rect.bottom);
  // A rectangle with area leaves m_data null and is the region by itself. One that is empty, or
  // becomes so by clamping, needs the shared empty block.
  if (m_extents.x2 <= m_extents.x1 || m_extents.y2 <= m_extents.y1) {
    m_extents.x1 = m_extents.y1 = m_extents.x2 = m_extents.y2 = 0;
    m_data = &g_emptyData;
  }
}

Region::Region(const Region &src)
  : m_data(&g_emptyData)
{
  m_extents.x1 = m_extents.y1 = m_extents.x2 = m_extents.y2 = 0;
  copyFrom(&src);
}

Region &Region::operator=(const Region &src)
{
  copyFrom(&src);
  return *this;
}

Region::~Region()
{
  freeData();
}

int Region::numRects() const
{
  return m_data ? m_data->numRects : 1;
}

int Region::capacity() const
{
  return m_data ? m_data->size : 0;
}

Region::Box *Region::boxes() const
{
  // A region of one box has no block, so its extents serve as an array of one. Growing or freeing
  // the block can make the pointer invalid.
  return m_data ? boxesOf(m_data) : const_cast<Box *>(&m_extents);
}

void Region::freeData()
{
  // Only blocks with a capacity came from malloc. The null set below means a single box, so a
  // caller that wants an empty region must set m_data again.
  if (m_data && m_data->size) {
    free(m_data);
  }
  m_data = nullptr;
}

bool Region::makeBroken()
{
  freeData();
  m_extents.x1 = m_extents.y1 = m_extents.x2 = m_extents.y2 = 0;
  m_data = &g_brokenData;
  return false;
}

// Makes room for n more boxes. A null m_data turns into a block whose first box is the old
// extents, a shared block is replaced by a new one without boxes, and a heap block is enlarged.
bool Region::grow(int n)
{
  if (!m_data) {
    // The single box becomes the first box of a block.
    Data *data = allocData(static_cast<int64_t>(n) + 1);
    if (!data) {
      return makeBroken();
    }
    data->size = n + 1;
    data->numRects = 1;
    boxesOf(data)[0] = m_extents;
    m_data = data;
    return true;
  }
  if (!m_data->size) {
    Data *data = allocData(n);
    if (!data) {
      return makeBroken();
    }
    data->size = n;
    data->numRects = 0;
    m_data = data;
    return true;
  }
  int64_t need = n;
  // A request for one box adds as much room as there are boxes, or 250 beyond 500 boxes, so that
  // appending singly seldom reallocates: 40 boxes grow to 80, 600 to 850.
  if (n == 1) {
    need = m_data->numRects > 500 ? 250 : m_data->numRects;
  }
  need += m_data->numRects;
  Data *data = reallocData(m_data, need);
  // A failed realloc leaves the old block in place, and makeBroken frees it through m_data.
  if (!data) {
    return makeBroken();
  }
  data->size = static_cast<int32_t>(need);
  m_data = data;
  return true;
}

// Neither sorts nor merges: the caller must append band by band, and left to right within a band.
bool Region::appendBox(int x1, int y1, int x2, int y2)
{
  if (!m_data || m_data->numRects >= m_data->size) {
    if (!grow(1)) {
      return false;
    }
  }
  Box &b = boxesOf(m_data)[m_data->numRects++];
  b.x1 = static_cast<int16_t>(x1);
  b.y1 = static_cast<int16_t>(y1);
  b.x2 = static_cast<int16_t>(x2);
  b.y2 = static_cast<int16_t>(y2);
  return true;
}

// Merges the band at curStart into the one at prevStart when they meet vertically and have the
// same x ranges: 0..10 in rows 0..5 and again in rows 5..10 become one box of rows 0..10. Returns
// the start of the last band, which the caller passes as prevStart the next time.
int Region::coalesce(int prevStart, int curStart)
{
  int count = curStart - prevStart;
  if (count == 0 || m_data->numRects - curStart != count) {
    return curStart;
  }
  Box *prev = boxesOf(m_data) + prevStart;
  Box *cur = boxesOf(m_data) + curStart;
  if (prev->y2 != cur->y1) {
    return curStart;
  }
  for (int i = 0; i < count; i++) {
    if (prev[i].x1 != cur[i].x1 || prev[i].x2 != cur[i].x2) {
      return curStart;
    }
  }
  int16_t y2 = cur->y2;
  for (int i = 0; i < count; i++) {
    prev[i].y2 = y2;
  }
  m_data->numRects -= count;
  return prevStart;
}

void Region::shrinkToFit()
{
  // Restores the normal form: no boxes means the shared empty block, and one box lives in
  // m_extents without a block. A larger block is cut only when it has room for over 50 boxes and
  // is less than half used; if that fails, the old block simply stays.
  int count = m_data->numRects;
  if (count == 0) {
    freeData();
    m_data = &g_emptyData;
  } else if (count == 1) {
    m_extents = boxesOf(m_data)[0];
    freeData();
  } else if (count < (m_data->size >> 1) && m_data->size > 50) {
    Data *data = reallocData(m_data, count);
    if (data) {
      data->size = count;
      m_data = data;
    }
  }
}

void Region::recomputeExtents()
{
  if (!m_data) {
    return;
  }
  if (m_data->numRects == 0) {
    m_extents.x2 = m_extents.x1;
    m_extents.y2 = m_extents.y1;
    return;
  }
  // Bands are sorted by y, so the first and last box give top and bottom; left and right can come
  // from any band and need the scan.
  const Box *b = boxesOf(m_data);
  const Box *last = b + m_data->numRects - 1;
  m_extents.x1 = b->x1;
  m_extents.y1 = b->y1;
  m_extents.x2 = last->x2;
  m_extents.y2 = last->y2;
  for (; b <= last; b++) {
    m_extents.x1 = std::min(m_extents.x1, b->x1);
    m_extents.x2 = std::max(m_extents.x2, b->x2);
  }
}

bool Region::copyFrom(const Region *src)
{
  // Without this check an empty region copied onto itself would lose its shared block in freeData
  // and turn into a single box.
  if (src == this) {
    return true;
  }
  m_extents = src->m_extents;
  // A single box or a shared block involves no heap memory, so the pointer is simply taken over;
  // this also carries the broken state across.
  if (!src->m_data || !src->m_data->size) {
    freeData();
    m_data = src->m_data;
    return true;
  }
  int count = src->m_data->numRects;
  if (!m_data || m_data->size < count) {
    freeData();
    Data *data = allocData(count);
    if (!data) {
      return makeBroken();
    }
    data->size = count;
    m_data = data;
  }
  m_data->numRects = count;
  memmove(boxesOf(m_data), boxesOf(src->m_data), count * sizeof(Box));
  return true;
}

bool Region::appendBand(const Box *r, const Box *rEnd, int y1, int y2)
{
  for (; r != rEnd; r++) {
    if (!appendBox(r->x1, y1, r->x2, y2)) {
      return false;
    }
  }
  return true;
}

bool Region::appendUpperPart(const Box *r, const Box *rEnd, int ybot, int lowerTop,
                             int *prevBand)
{
  // The part of the band above the other source's band, below what was processed.
  int top = std::max<int>(r->y1, ybot);
  int bot = std::min<int>(r->y2, lowerTop);
  if (top >= bot) {
    return true;
  }
  int curBand = numRects();
  if (!appendBand(r, rEnd, top, bot)) {
    return false;
  }
  *prevBand = coalesce(*prevBand, curBand);
  return true;
}

// Handles the rows y1 to y2, where both sources have a band, by walking the two lists from left to
// right. Both must hold at least one box.
bool Region::overlapBand(Operation op, const Box *r1, const Box *r1End, const Box *r2,
                         const Box *r2End, int y1, int y2)
{
  switch (op) {
  case UNION: {
    int x1, x2;
    // x1 to x2 is the pending run. It is appended only when the next box starts beyond x2, so
    // overlapping and touching boxes join: 0..5 and 5..9 give 0..9.
    if (r1->x1 < r2->x1) {
      x1 = r1->x1;
      x2 = r1->x2;
      r1++;
    } else {
      x1 = r2->x1;
      x2 = r2->x2;
      r2++;
    }
    while (r1 != r1End || r2 != r2End) {
      const Box *r;
      if (r2 == r2End || (r1 != r1End && r1->x1 < r2->x1)) {
        r = r1++;
      } else {
        r = r2++;
      }
      if (r->x1 <= x2) {
        x2 = std::max<int>(x2, r->x2);
      } else {
        if (!appendBox(x1, y1, x2, y2)) {
          return false;
        }
        x1 = r->x1;
        x2 = r->x2;
      }
    }
    return appendBox(x1, y1, x2, y2);
  }
  case INTERSECTION:
    do {
      int x1 = std::max(r1->x1, r2->x1);
      int x2 = std::min(r1->x2, r2->x2);
      if (x1 < x2 && !appendBox(x1, y1, x2, y2)) {
        return false;
      }
      // The box that ends first can meet nothing more; when both end at x2, both move on.
      if (r1->x2 == x2) {
        r1++;
      }
      if (r2->x2 == x2) {
        r2++;
      }
    } while (r1 != r1End && r2 != r2End);
    return true;
  case SUBTRACTION: {
    // x1 is where the uncovered part of the current minuend box begins. Taking 3..5 from 0..10
    // appends 0..3, moves x1 to 5, and the loop after this one appends 5..10.
    int x1 = r1->x1;
    do {
      if (r2->x2 <= x1) {
        // The subtrahend lies wholly to the left.
        r2++;
      } else if (r2->x1 < r1->x2) {
        // It covers the left edge of what is left of the minuend, or cuts it: keep the part
        // to its left, if any, and go on from its right edge.
        if (r2->x1 > x1 && !appendBox(x1, y1, r2->x1, y2)) {
          return false;
        }
        x1 = r2->x2;
        if (x1 >= r1->x2) {
          r1++;
          if (r1 != r1End) {
            x1 = r1->x1;
          }
        } else {
          r2++;
        }
      } else {
        // The subtrahend starts after the minuend: keep the rest of it.
        if (r1->x2 > x1 && !appendBox(x1, y1, r1->x2, y2)) {
          return false;
        }
        r1++;
        if (r1 != r1End) {
          x1 = r1->x1;
        }
      }
    } while (r1 != r1End && r2 != r2End);
    while (r1 != r1End) {
      if (!appendBox(x1, y1, r1->x2, y2)) {
        return false;
      }
      r1++;
      if (r1 != r1End) {
        x1 = r1->x1;
      }
    }
    return true;
  }
  }
  return true;
}

// Merges two regions band by band into this one, which may itself be a source. keep1 and keep2
// tell whether rows covered by only that source go into the result: both for a union, neither for
// an intersection, the first for a subtraction. The caller must bring m_extents up to date
// afterwards.
bool Region::combine(const Region *reg1, const Region *reg2, Operation op, bool keep1,
                     bool keep2)
{
  if (reg1->isBroken() || reg2->isBroken()) {
    return makeBroken();
  }
  const Box *r1 = reg1->boxes();
  const Box *r1End = r1 + reg1->numRects();
  const Box *r2 = reg2->boxes();
  const Box *r2End = r2 + reg2->numRects();

  // When this region is a source, its boxes stay readable until the end.
  Data *oldData = nullptr;
  if ((reg1 == this && reg1->numRects() > 1) || (reg2 == this && reg2->numRects() > 1)) {
    oldData = m_data;
    m_data = &g_emptyData;
  }
  int64_t newSize = 2 * static_cast<int64_t>(std::max(reg1->numRects(), reg2->numRects()));
  if (!m_data) {
    m_data = &g_emptyData;
  } else if (m_data->size) {
    m_data->numRects = 0;
  }
  bool ok = true;
  if (newSize > capacity()) {
    ok = newSize <= INT32_MAX && grow(static_cast<int>(newSize - numRects()));
    if (!ok) {
      makeBroken();
    }
  }

  // ybot is the row up to which the sources are done. Uniting (0, 0, 10, 10) with (5, 5, 15, 15)
  // appends 0..10 for rows 0..5, then 0..15 for rows 5..10, and after the loop 5..15 for rows
  // 10..15.
  int ybot = std::min(r1->y1, r2->y1);
  int prevBand = 0;
  while (ok && r1 != r1End && r2 != r2End) {
    const Box *r1BandEnd = bandEnd(r1, r1End);
    const Box *r2BandEnd = bandEnd(r2, r2End);
    int ytop;
    if (r1->y1 < r2->y1) {
      if (keep1) {
        ok = appendUpperPart(r1, r1BandEnd, ybot, r2->y1, &prevBand);
      }
      ytop = r2->y1;
    } else if (r2->y1 < r1->y1) {
      if (keep2) {
        ok = appendUpperPart(r2, r2BandEnd, ybot, r1->y1, &prevBand);
      }
      ytop = r1->y1;
    } else {
      ytop = r1->y1;
    }
    if (!ok) {
      break;
    }
    ybot = std::min(r1->y2, r2->y2);
    if (ybot > ytop) {
      int curBand = numRects();
      ok = overlapBand(op, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot);
      if (!ok) {
        break;
      }
      prevBand = coalesce(prevBand, curBand);
    }
    // A band is left only when its last row is used up; otherwise its rest meets the other
    // source's next band.
    if (r1->y2 == ybot) {
      r1 = r1BandEnd;
    }
    if (r2->y2 == ybot) {
      r2 = r2BandEnd;
    }
  }

  // What remains of one source, when that source's parts are kept.
  const Box *rest = nullptr;
  const Box *restEnd = nullptr;
  if (r1 != r1End && keep1) {
    rest = r1;
    restEnd = r1End;
  } else if (r2 != r2End && keep2) {
    rest = r2;
    restEnd = r2End;
  }
  if (ok && rest) {
    const Box *restBandEnd = bandEnd(rest, restEnd);
    int curBand = numRects();
    ok = appendBand(rest, restBandEnd, std::max<int>(rest->y1, ybot), rest->y2);
    if (ok) {
      // Only the first remaining band can merge with what was appended before; the others were
      // already separate in their source.
      coalesce(prevBand, curBand);
      for (const Box *b = restBandEnd; ok && b != restEnd; b++) {
        ok = appendBox(b->x1, b->y1, b->x2, b->y2);
      }
    }
  }

  // r1 or r2 may point into the old block, so it is freed only now, and after a failure too.
  if (oldData) {
    free(oldData);
  }
  if (!ok) {
    return false;
  }
  shrinkToFit();
  return true;
}

bool Region::unite(Region *dst, const Region *reg1, const Region *reg2)
{
  if (reg1 == reg2) {
    return dst->copyFrom(reg1);
  }
  if (reg1->isEmpty()) {
    if (reg1->isBroken()) {
      return dst->makeBroken();
    }
    return dst->copyFrom(reg2);
  }
  if (reg2->isEmpty()) {
    if (reg2->isBroken()) {
      return dst->makeBroken();
    }
    return dst->copyFrom(reg1);
  }
  if (!reg1->m_data && subsumes(reg1->m_extents, reg2->m_extents)) {
    return dst->copyFrom(reg1);
  }
  if (!reg2->m_data && subsumes(reg2->m_extents, reg1->m_extents)) {
    return dst->copyFrom(reg2);
  }
  // Computed before combine, which can change the extents of dst when dst is one of the sources.
  Box bounds;
  bounds.x1 = std::min(reg1->m_extents.x1, reg2->m_extents.x1);
  bounds.y1 = std::min(reg1->m_extents.y1, reg2->m_extents.y1);
  bounds.x2 = std::max(reg1->m_extents.x2, reg2->m_extents.x2);
  bounds.y2 = std::max(reg1->m_extents.y2, reg2->m_extents.y2);
  if (!dst->combine(reg1, reg2, UNION, true, true)) {
    return false;
  }
  dst->m_extents = bounds;
  return true;
}

bool Region::intersectInto(Region *dst, const Region *reg1, const Region *reg2)
{
  if (reg1->isEmpty() || reg2->isEmpty() || !extentsOverlap(reg1->m_extents, reg2->m_extents)) {
    if (reg1->isBroken() || reg2->isBroken()) {
      return dst->makeBroken();
    }
    dst->clear();
    return true;
  }
  if (!reg1->m_data && !reg2->m_data) {
    Box b;
    b.x1 = std::max(reg1->m_extents.x1, reg2->m_extents.x1);
    b.y1 = std::max(reg1->m_extents.y1, reg2->m_extents.y1);
    b.x2 = std::min(reg1->m_extents.x2, reg2->m_extents.x2);
    b.y2 = std::min(reg1->m_extents.y2, reg2->m_extents.y2);
    // b is complete by now, since dst may be a source. Without a block, the extents alone are the
    // region.
    dst->freeData();
    dst->m_extents = b;
    return true;
  }
  if (!reg2->m_data && subsumes(reg2->m_extents, reg1->m_extents)) {
    return dst->copyFrom(reg1);
  }
  if (!reg1->m_data && subsumes(reg1->m_extents, reg2->m_extents)) {
    return dst->copyFrom(reg2);
  }
  if (reg1 == reg2) {
    return dst->copyFrom(reg1);
  }
  if (!dst->combine(reg1, reg2, INTERSECTION, false, false)) {
    return false;
  }
  dst->recomputeExtents();
  return true;
}

bool Region::subtractInto(Region *dst, const Region *m, const Region *s)
{
  // There is nothing to take away, so the result is m, unless s is broken; a broken m is passed on
  // by copyFrom.
  if (m->isEmpty() || s->isEmpty() || !extentsOverlap(m->m_extents, s->m_extents)) {
    if (s->isBroken()) {
      return dst->makeBroken();
    }
    return dst->copyFrom(m);
  }
  if (m == s) {
    dst->clear();
    return true;
  }
  if (!dst->combine(m, s, SUBTRACTION, true, false)) {
    return false;
  }
  dst->recomputeExtents();
  return true;
}

void Region::set(const Region *src)
{
  copyFrom(src);
}

void Region::clear()
{
  freeData();
  // The top-left corner is kept, so getBounds gives a rectangle of zero size there. A broken
  // region becomes an ordinary empty one.
  m_extents.x2 = m_extents.x1;
  m_extents.y2 = m_extents.y1;
  m_data = &g_emptyData;
}

void Region::addRect(const Rect *rect)
{
  Region other(*rect);
  if (!other.isEmpty()) {
    unite(this, this, &other);
  }
}

void Region::add(const Region *other)
{
  unite(this, this, other);
}

void Region::subtract(const Region *other)
{
  subtractInto(this, this, other);
}

void Region::intersect(const Region *other)
{
  intersectInto(this, this, other);
}

void Region::crop(const Rect *rect)
{
  Region other(*rect);
  intersectInto(this, this, &other);
}

void Region::translate(int dx, int dy)
{
  // Wide arithmetic: neither the offsets nor the moved coordinates may overflow.
  int64_t x1 = static_cast<int64_t>(m_extents.x1) + dx;
  int64_t y1 = static_cast<int64_t>(m_extents.y1) + dy;
  int64_t x2 = static_cast<int64_t>(m_extents.x2) + dx;
  int64_t y2 = static_cast<int64_t>(m_extents.y2) + dy;
  int nbox = m_data ? m_data->numRects : 1;
  // When the moved bounds fit, every box fits too and no clamping is needed.
  if (x1 >= COORD_MIN && y1 >= COORD_MIN && x2 <= COORD_MAX && y2 <= COORD_MAX) {
    m_extents.x1 = static_cast<int16_t>(x1);
    m_extents.y1 = static_cast<int16_t>(y1);
    m_extents.x2 = static_cast<int16_t>(x2);
    m_extents.y2 = static_cast<int16_t>(y2);
    if (m_data) {
      Box *b = boxesOf(m_data);
      for (int i = 0; i < nbox; i++, b++) {
        b->x1 = static_cast<int16_t>(b->x1 + dx);
        b->y1 = static_cast<int16_t>(b->y1 + dy);
        b->x2 = static_cast<int16_t>(b->x2 + dx);
        b->y2 = static_cast<int16_t>(b->y2 + dy);
      }
    }
    return;
  }
  auto clamp = [](int64_t v) {
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(v, COORD_MIN), COORD_MAX));
  };
  // A box keeps area inside the range only when it reaches past both limits' inner side.
  auto outside = [](int64_t bx1, int64_t by1, int64_t bx2, int64_t by2) {
    return bx1 >= COORD_MAX || by1 >= COORD_MAX || bx2 <= COORD_MIN || by2 <= COORD_MIN;
  };
  if (isEmpty() || outside(x1, y1, x2, y2)) {
    freeData();
    m_extents.x1 = m_extents.x2 = clamp(x1);
    m_extents.y1 = m_extents.y2 = clamp(y1);
    m_data = &g_emptyData;
    return;
  }
  m_extents.x1 = clamp(x1);
  m_extents.y1 = clamp(y1);
  m_extents.x2 = clamp(x2);
  m_extents.y2 = clamp(y2);
  if (!m_data) {
    return;
  }
  Box *in = boxesOf(m_data);
  Box *out = in;
  // Boxes are clamped one by one, and those with nothing left inside are dropped: 32000..32700
  // moved by 500 becomes 32500..32767, moved by 1000 it disappears. out never gets ahead of in, so
  // the list can be packed in place.
  for (int i = 0; i < nbox; i++, in++) {
    int64_t bx1 = static_cast<int64_t>(in->x1) + dx;
    int64_t by1 = static_cast<int64_t>(in->y1) + dy;
    int64_t bx2 = static_cast<int64_t>(in->x2) + dx;
    int64_t by2 = static_cast<int64_t>(in->y2) + dy;
    if (outside(bx1, by1, bx2, by2)) {
      continue;
    }
    out->x1 = clamp(bx1);
    out->y1 = clamp(by1);
    out->x2 = clamp(bx2);
    out->y2 = clamp(by2);
    out++;
  }
  int kept = static_cast<int>(out - boxesOf(m_data));
  if (kept != nbox) {
    m_data->numRects = kept;
    if (kept == 1) {
      m_extents = boxesOf(m_data)[0];
      freeData();
    } else {
      recomputeExtents();
    }
  }
}

bool Region::isEmpty() const
{
  // A broken region counts as empty too, since its shared block holds no boxes.
  return m_data && m_data->numRects == 0;
}

bool Region::isBroken() const
{
  return m_data == &g_brokenData;
}

int Region::getCount() const
{
  return numRects();
}

Rect Region::getBounds() const
{
  return Rect(m_extents.x1, m_extents.y1, m_extents.x2, m_extents.y2);
}

void Region::getRectVector(std::vector<Rect> *dst) const
{
  dst->clear();
  int count = numRects();
  dst->reserve(count);
  const Box *b = boxes();
  for (int i = 0; i < count; i++, b++) {
    dst->push_back(Rect(b->x1, b->y1, b->x2, b->y2));
  }
}

bool Region::isPointInside(int x, int y) const
{
  if (isEmpty()) {
    return false;
  }
  if (x < m_extents.x1 || x >= m_extents.x2 || y < m_extents.y1 || y >= m_extents.y2) {
    return false;
  }
  if (!m_data) {
    return true;
  }
  const Box *b = boxesOf(m_data);
  const Box *end = b + m_data->numRects;
  for (; b != end; b++) {
    if (y >= b->y2) {
      continue;
    }
    // Boxes are sorted by band and then by x, so once the point lies above a box or to its left,
    // no later box can contain it.
    if (y < b->y1 || x < b->x1) {
      return false;
    }
    if (x < b->x2) {
      return true;
    }
  }
  return false;
}

bool Region::equals(const Region *other) const
{
  if (isEmpty() || other->isEmpty()) {
    return isEmpty() && other->isEmpty();
  }
  if (numRects() != other->numRects()) {
    return false;
  }
  // Comparing box by box relies on both regions having the same banded form, which coalesce and
  // the joining of touching boxes in overlapBand produce.
  const Box *a = boxes();
  const Box *b = other->boxes();
  for (int i = 0; i < numRects(); i++) {
    if (a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 || a[i].y2 != b[i].y2) {
      return false;
    }
  }
  return true;
}
