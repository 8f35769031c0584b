#include "rfb/desktop/LocalActivityGate.h"

std::atomic<uint32_t> LocalActivityGate::lastRemotePointerPacked(0);
std::atomic<uint32_t> LocalActivityGate::remotePointerRing[LocalActivityGate::RING_SIZE] = {
  {0}, {0}, {0}, {0}};
std::atomic<uint32_t> LocalActivityGate::remotePointerRingIndex(0);
std::atomic<bool> LocalActivityGate::localActivityGate(false);
std::atomic<uint64_t> LocalActivityGate::localActivityGateTime(0);
std::atomic<bool> LocalActivityGate::duplicationActivityGate(false);
std::atomic<uint64_t> LocalActivityGate::duplicationActivityGateTime(0);
std::atomic<uint32_t> LocalActivityGate::stillRemoteMoveCount(0);

void LocalActivityGate::noteRemotePointer(uint16_t x, uint16_t y)
{
  const uint32_t packed = pack(x, y);
  const uint32_t slot = remotePointerRingIndex.fetch_add(1) % RING_SIZE;
  remotePointerRing[slot].store(packed);
  lastRemotePointerPacked.store(packed);
}

Point LocalActivityGate::lastRemotePointer()
{
  return unpack(lastRemotePointerPacked.load());
}

bool LocalActivityGate::isInRemotePointerRing(const Point &point)
{
  if (point.x < 0 || point.y < 0 || point.x > 0xFFFF || point.y > 0xFFFF) {
    return false;
  }
  const uint32_t packed = pack(static_cast<uint16_t>(point.x), static_cast<uint16_t>(point.y));
  for (int i = 0; i < RING_SIZE; i++) {
    if (remotePointerRing[i].load() == packed) {
      return true;
    }
  }
  return false;
}
