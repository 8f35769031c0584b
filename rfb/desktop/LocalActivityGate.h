#ifndef RFB_DESKTOP_LOCAL_ACTIVITY_GATE_H
#define RFB_DESKTOP_LOCAL_ACTIVITY_GATE_H

#include "rfb/common/Point.h"

#include <cstdint>

// Process-wide values that keep a viewer's input away while the sharing user works locally.
// All start at zero, outlive every desktop and are read and written by several threads
// without a lock. Each pointer position is packed into one atomic word, so its x and y are
// always read and written together.
class LocalActivityGate
{
public:
  static const int RING_SIZE = 4;

  // A viewer's pointer event at (x, y) (16-bit frame-buffer coordinates): written into the
  // ring of the last RING_SIZE positions and kept as the last remote pointer.
  static void recordRemotePointer(int x, int y);
  static Point lastRemotePointer();
  static bool isInRemotePointerRing(const Point &point);

  // Who holds the local-activity gate: the cursor-position detector of the polling and mirror
  // drivers while the local user moves the pointer, and the input blocker after any local key
  // or pointer event. Each sets and clears only its own hold, so one letting go never opens
  // the gate while the other still holds it.
  enum Holder { POINTER_DETECTOR = 1, INPUT_BLOCKER = 2 };
  static void setLocalActivity(bool on, Holder holder);
  // Held by anyone, or by the one holder.
  static bool localActivity();
  static bool localActivity(Holder holder);
  // Set by the damage capture threads, with the tick count of the moment it was set.
  static void setDuplicationActivity(bool on, uint64_t tickMs);
  static bool duplicationActivity();
  static uint64_t duplicationActivityTime();
  // Either gate: a viewer's keys and pointer moves are to be dropped.
  static bool isRemoteInputBlocked();

  // Viewer pointer moves that left the cursor where it was, in a row.
  static int stillRemoteMoveCount();
  static void setStillRemoteMoveCount(int count);
  // Adds one and returns the new count.
  static int incrementStillRemoteMoveCount();

  // Everything back to zero (for tests).
  static void reset();

private:
  static uint32_t pack(int x, int y);
  static Point unpack(uint32_t value);
};

#endif
