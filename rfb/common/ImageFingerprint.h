#ifndef RFB_COMMON_IMAGEFINGERPRINT_H
#define RFB_COMMON_IMAGEFINGERPRINT_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"

#include <cstdint>

// A cheap summary of a rectangle's image: 64 grey samples compared with their mean (one bit
// each), and the rectangle's size. Equal images have equal fingerprints; the server compares
// pixels only where fingerprints are equal.
struct ImageFingerprint
{
  uint8_t hash[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t fill[4] = {0, 0, 0, 0};

  // Hash, width and height (12 bytes).
  bool isEqualTo(const ImageFingerprint &other) const;
  bool operator==(const ImageFingerprint &other) const { return isEqualTo(other); }

  // The fingerprint of a rectangle that lies inside the frame buffer. An empty rectangle has
  // nothing to sample: its hash stays zero.
  static ImageFingerprint compute(const Rect *rect, const FrameBuffer *frameBuffer);
};

#endif
