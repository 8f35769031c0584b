/*
 * Walks the driver's ring of change records from the reader's index to the driver's counter and
 * gathers their rectangles into a region. Equal indexes mean nothing new.
 */
#include "MirrorChangeBuffer.h"

#include <cstring>

bool MirrorChangeBuffer::readChanges(const uint8_t *buffer, int *readIndex, Region *changes,
                                     int32_t *counter)
{
  int32_t end;
  std::memcpy(&end, buffer, sizeof(end));
  *counter = end;
  if (end < 0 || end >= RECORD_COUNT || *readIndex < 0 || *readIndex >= RECORD_COUNT) {
    return false;
  }
  // The index wraps: from 19998 to a counter of 1 it reads 19998, 19999 and 0.
  for (int index = *readIndex; index != end; index = (index + 1) % RECORD_COUNT) {
    int32_t edges[4];
    std::memcpy(edges, buffer + RECORDS_OFFSET + index * RECORD_SIZE + RECT_OFFSET,
                sizeof(edges));
    if (edges[2] >= edges[0] && edges[3] >= edges[1]) {
      Rect rect(edges[0], edges[1], edges[2], edges[3]);
      changes->addRect(&rect);
    }
  }
  *readIndex = end;
  return true;
}
