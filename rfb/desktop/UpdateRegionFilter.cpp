/*
 * Reduces the reported regions to the pixels that really differ between the screen and the desktop
 * frame buffer. The filter replays moves in the desktop buffer, grabs the reported area, compares
 * the two buffers and copies the differences across. The comparison narrows in stages: rows are
 * gathered into bands, bands are cut into tiles, and runs of differing tiles are trimmed to their
 * bounds. The frame-buffer lock is held throughout.
 */
#include "UpdateRegionFilter.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

namespace {

const int TILE = 32;
// Once a row differs, the next one tested is this many rows further down.
const int BAND_STEP = 16;

// The first byte in [from, to) where a and b differ, or `to`; eight bytes at a time.
long firstDifference(const uint8_t *a, const uint8_t *b, long from, long to)
{
  long i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t x;
    uint64_t y;
    // memcpy reads eight bytes from any address, where a cast pointer would need alignment.
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) {
      // The byte loop below then finds the exact position within these eight bytes; it also
      // handles a tail shorter than eight.
      break;
    }
  }
  for (; i < to; i++) {
    if (a[i] != b[i]) {
      return i;
    }
  }
  return to;
}

// The last byte in [from, to) where a and b differ, or -1; eight bytes at a time.
long lastDifference(const uint8_t *a, const uint8_t *b, long from, long to)
{
  long i = to;
  for (; i - 8 >= from; i -= 8) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, a + i - 8, 8);
    memcpy(&y, b + i - 8, 8);
    if (x != y) {
      break;
    }
  }
  for (; i > from; i--) {
    if (a[i - 1] != b[i - 1]) {
      return i - 1;
    }
  }
  return -1;
}

// Compares two buffers of the same size and format.
class Comparison
{
public:
  // The pixel size is taken from the first buffer and used for both, hence the need for equal
  // formats.
  Comparison(const FrameBuffer *a, const FrameBuffer *b)
    : m_a(a), m_b(b), m_bpp(a->getBytesPerPixel())
  {
  }

  bool rowDiffers(int y, int left, int right) const
  {
    return memcmp(m_a->pixelPointer(left, y), m_b->pixelPointer(left, y),
                  static_cast<size_t>(right - left) * m_bpp) != 0;
  }

  // The first differing row in [top, bottom), or -1.
  int firstDifferingRow(int left, int top, int right, int bottom) const
  {
    for (int y = top; y < bottom; y++) {
      if (rowDiffers(y, left, right)) {
        return y;
      }
    }
    return -1;
  }

  // The candidate's top row differs: shrinks it to the differing pixels and adds it.
  void trim(Region *out, const Rect &candidate) const
  {
    // Searches upwards for the last differing row; if none is found below the top row, the result
    // is one row high.
    int bottom = candidate.top + 1;
    for (int y = candidate.bottom - 1; y > candidate.top; y--) {
      if (rowDiffers(y, candidate.left, candidate.right)) {
        bottom = y + 1;
        break;
      }
    }
    const long rowBytes = static_cast<long>(candidate.getWidth() * m_bpp);
    long leftmost = rowBytes;
    long rightmost = -1;
    for (int y = candidate.top; y < bottom; y++) {
      const uint8_t *a = static_cast<const uint8_t *>(m_a->pixelPointer(candidate.left, y));
      const uint8_t *b = static_cast<const uint8_t *>(m_b->pixelPointer(candidate.left, y));
      if (memcmp(a, b, static_cast<size_t>(rowBytes)) == 0) {
        continue;
      }
      // Each row is searched just left of the leftmost difference so far; with none there, the
      // call returns that same bound.
      leftmost = firstDifference(a, b, 0, leftmost);
      // Likewise, bytes up to the rightmost difference so far cannot widen the result and are
      // skipped.
      const long last = lastDifference(a, b, rightmost + 1, rowBytes);
      if (last >= 0) {
        rightmost = last;
      }
    }
    if (rightmost < 0) {
      return;
    }
    const long bpp = static_cast<long>(m_bpp);
    // Byte offsets become whole pixels: at 4 bytes per pixel, differences from byte 10 to byte 21
    // cover pixels 2 to 5, so the right edge is left + 6.
    Rect r(candidate.left + static_cast<int>(leftmost / bpp), candidate.top,
           candidate.left + static_cast<int>(rightmost / bpp) + 1, bottom);
    out->addRect(&r);
  }

  void band(Region *out, const Rect &b) const
  {
    if (b.getWidth() <= TILE && b.getHeight() <= TILE) {
      trim(out, b);
      return;
    }
    for (int top = b.top; top < b.bottom; top += TILE) {
      const int bottom = top + TILE < b.bottom ? top + TILE : b.bottom;
      // Neighbouring differing tiles join into one run, whose top is the highest differing row
      // among them.
      bool open = false;
      int runLeft = 0;
      int runTop = 0;
      for (int left = b.left; left < b.right; left += TILE) {
        const int right = left + TILE < b.right ? left + TILE : b.right;
        const int row = firstDifferingRow(left, top, right, bottom);
        if (row >= 0) {
          if (!open) {
            open = true;
            runLeft = left;
            runTop = row;
          } else if (row < runTop) {
            runTop = row;
          }
        } else if (open) {
          // The run ends where the equal tile starts: if the tiles at 32 and 64 differ and the one
          // at 96 does not, the run spans 32 to 96.
          trim(out, Rect(runLeft, runTop, left, bottom));
          open = false;
        }
      }
      if (open) {
        trim(out, Rect(runLeft, runTop, b.right, bottom));
      }
    }
  }

private:
  const FrameBuffer *m_a;
  const FrameBuffer *m_b;
  size_t m_bpp;
};

} // namespace

UpdateRegionFilter::UpdateRegionFilter(ScreenDriver *driver, FrameBuffer *desktopFrameBuffer,
                                       LocalMutex *frameBufferLock, LogWriter *log,
                                       GrabOptimizator::Clock clock)
  : m_driver(driver), m_desktopFrameBuffer(desktopFrameBuffer), m_fbLock(frameBufferLock),
    m_optimizator(log, clock), m_log(log)
{
}

void UpdateRegionFilter::getChangedRegion(Region *out, const Rect &rect, const FrameBuffer *screen,
                                          const FrameBuffer *desktop)
{
  const Comparison cmp(screen, desktop);
  if (rect.isEmpty()) {
    return;
  }
  // A rectangle no larger than a tile gains nothing from bands and is trimmed directly.
  if (rect.getWidth() <= TILE && rect.getHeight() <= TILE) {
    const int row = cmp.firstDifferingRow(rect.left, rect.top, rect.right, rect.bottom);
    if (row >= 0) {
      cmp.trim(out, Rect(rect.left, row, rect.right, rect.bottom));
    }
    return;
  }
  int bandTop = -1;
  int y = rect.top;
  while (y < rect.bottom) {
    if (cmp.rowDiffers(y, rect.left, rect.right)) {
      if (bandTop < 0) {
        bandTop = y;
      }
      // The rows jumped over are not compared here but stay inside the band, so a change in them
      // is not lost. If row 10 differs and row 26 does not, the band is rows 10 to 25.
      y += BAND_STEP;
    } else {
      if (bandTop >= 0) {
        cmp.band(out, Rect(rect.left, bandTop, rect.right, y));
        bandTop = -1;
      }
      y++;
    }
  }
  if (bandTop >= 0) {
    // Ends at the rectangle's bottom, not at y, which the last step may have carried past it.
    cmp.band(out, Rect(rect.left, bandTop, rect.right, rect.bottom));
  }
}

void UpdateRegionFilter::filter(UpdateContainer *container)
{
  AutoLock al(m_fbLock);
  FrameBuffer *screen = m_driver->screenFrameBuffer();
  // Buffers of different shape cannot be compared; the container stays as it was.
  if (!screen->isEqualTo(m_desktopFrameBuffer)) {
    return;
  }
  Region all(container->changedRegion);
  all.add(&container->copiedRegion);
  all.add(&container->videoRegion);

  // Repeats the move in the desktop buffer first, so that the comparison reports just what the
  // move does not explain.
  if (!container->copiedRegion.isEmpty()) {
    const Rect bounds = container->copiedRegion.getBounds();
    // The offset from source to destination: bounds starting at 300 with a source at 100 give dx
    // 200, so a piece at 340 is read from 140.
    const int dx = bounds.left - container->copySrc.x;
    const int dy = bounds.top - container->copySrc.y;
    std::vector<Rect> copied;
    container->copiedRegion.getRectVector(&copied);
    for (const Rect &r : copied) {
      m_desktopFrameBuffer->move(&r, r.left - dx, r.top - dy);
    }
  }

  std::vector<Rect> rects;
  all.getRectVector(&rects);
  m_log->debug(L"grabbing region, %d rectangles", static_cast<int>(rects.size()));
  try {
    m_optimizator.grab(&all, m_driver);
  } catch (const Exception &) {
    // After a failed grab the reported regions stay unfiltered.
    return;
  }
  m_log->debug(L"end of grabbing region");

  // Refilled from the moved and video areas as well, wherever their pixels still differ.
  container->changedRegion.clear();
  for (const Rect &r : rects) {
    getChangedRegion(&container->changedRegion, r, screen, m_desktopFrameBuffer);
  }
  std::vector<Rect> changed;
  container->changedRegion.getRectVector(&changed);
  for (const Rect &r : changed) {
    // Copied after all comparisons, since copying first would erase the differences; the next
    // filter call compares against these pixels.
    m_desktopFrameBuffer->copyFrom(&r, screen, r.left, r.top);
  }
}
