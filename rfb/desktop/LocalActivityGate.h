#ifndef RFB_DESKTOP_LOCALACTIVITYGATE_H
#define RFB_DESKTOP_LOCALACTIVITYGATE_H

#include <cstdint>

#include "rfb/common/Point.h"

// Process-wide values through which the capture side tells the input side that the local user
// is busy, so that viewers' input is dropped meanwhile. They outlive every desktop and are read
// and written by several threads without a lock. A pointer position is packed into one atomic
// word (x in the high, y in the low 16 bits), so no reader ever sees x of one event with y of
// another.
class LocalActivityGate
{
public:
  static const int RING_SIZE = 4;

  // A viewer's pointer event at (x, y): written into the ring and kept as the last one.
  static void noteRemotePointer(uint16_t x, uint16_t y);
  static Point lastRemotePointer();
  // Whether the position is one of the last RING_SIZE positions viewers sent.
  static bool isRecentRemotePointer(const Point &p);

  // Set by the cursor-position detector of the polling drivers while the local user moves.
  static void setLocalActivity(bool on);
  static bool localActivity();
  // Set by the damage-driven capture threads, with the time (monotonic ms) it was set.
  static void setDuplicationActivity(uint64_t nowMs);
  static void clearDuplicationActivity();
  static bool duplicationActivity();
  static uint64_t duplicationActivitySetTime();
  // Either gate: viewers' input is dropped.
  static bool remoteInputGated();

  // Remote moves counted by the cursor-position detector for its privileged-window notice.
  static int stillRemoteMoveCount();
  static void setStillRemoteMoveCount(int count);
  static int addStillRemoteMove();

  // Back to all zero (tests).
  static void reset();

  static uint32_t pack(int x, int y);
  static Point unpack(uint32_t packed);
};

#endif
