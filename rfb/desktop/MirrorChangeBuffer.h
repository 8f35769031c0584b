#ifndef RFB_DESKTOP_MIRROR_CHANGE_BUFFER_H
#define RFB_DESKTOP_MIRROR_CHANGE_BUFFER_H

#include "rfb/common/Region.h"

#include <cstddef>
#include <cstdint>

// The mirror driver's change buffer: a 32-bit counter (the index of the record the driver
// writes next), then RECORD_COUNT records of RECORD_SIZE bytes, each with its changed
// rectangle (left, top, right, bottom, signed 32-bit) at RECT_OFFSET. The driver writes the
// records as a ring. Values are in host byte order.
class MirrorChangeBuffer
{
public:
  static const int RECORD_COUNT = 20000;
  static const size_t RECORD_SIZE = 52;
  static const size_t RECORDS_OFFSET = 4;
  static const size_t RECT_OFFSET = 4;
  static const size_t BUFFER_SIZE = RECORDS_OFFSET + RECORD_COUNT * RECORD_SIZE;

  // Adds the rectangles of the records from *readIndex up to the counter to the region
  // (records whose right is less than their left or bottom less than their top are skipped)
  // and moves *readIndex to the counter. A counter or read index outside the ring is the
  // driver's fault: false, nothing read; *counter receives the counter either way.
  static bool readChanges(const uint8_t *buffer, int *readIndex, Region *changes,
                          int32_t *counter);
};

#endif
