#ifndef RFB_DESKTOP_LOCALACTIVITYGATE_H
#define RFB_DESKTOP_LOCALACTIVITYGATE_H

#include <atomic>
#include <cstdint>

#include "rfb/common/Point.h"

// Process-wide values through which the sharing member's own input keeps the viewers' input
// away. They outlive every desktop and start at zero. Every value is one atomic: a point is
// packed into one 32-bit word (x in the high half, y in the low half), so no reader ever sees
// the x of one point with the y of another.
//
// Writers: the desktop (each viewer pointer event: lastRemotePointer and the ring), the input
// blocker (local input: both gates with their set times), the screen drivers and detectors.
// Readers: the desktop (drops viewer input while a gate is set) and the detectors.
class LocalActivityGate
{
public:
  static const int RING_SIZE = 4;

  // Frame-buffer coordinates are 16-bit values.
  static uint32_t pack(uint16_t x, uint16_t y)
  {
    return (static_cast<uint32_t>(x) << 16) | y;
  }
  static Point unpack(uint32_t packed)
  {
    return Point(static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF));
  }

  // A viewer's pointer event: writes the point into the ring's next slot and makes it the last
  // remote pointer. Several viewer threads may call this at once; each gets its own slot.
  static void noteRemotePointer(uint16_t x, uint16_t y);
  static Point lastRemotePointer();
  // Whether the point is one of the last RING_SIZE viewer positions.
  static bool isInRemotePointerRing(const Point &point);

  // True while either gate is set: viewer keys and pointer events are then dropped.
  static bool isLocalActivity()
  {
    return localActivityGate.load() || duplicationActivityGate.load();
  }

  static std::atomic<uint32_t> lastRemotePointerPacked;
  static std::atomic<uint32_t> remotePointerRing[RING_SIZE];
  static std::atomic<uint32_t> remotePointerRingIndex;
  // Set while the member works the pointer or keyboard; the time it was last set, in
  // milliseconds of the setter's monotonic clock.
  static std::atomic<bool> localActivityGate;
  static std::atomic<uint64_t> localActivityGateTime;
  // The short gate of the damage-driven capture, with its set time.
  static std::atomic<bool> duplicationActivityGate;
  static std::atomic<uint64_t> duplicationActivityGateTime;
  // Viewer moves that left the cursor where it was.
  static std::atomic<uint32_t> stillRemoteMoveCount;

private:
  LocalActivityGate() = delete;
};

#endif
