#include "LocalActivityGate.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_lastRemotePointer{0};
std::atomic<uint32_t> g_ring[LocalActivityGate::RING_SIZE] = {{0}, {0}, {0}, {0}};
std::atomic<uint32_t> g_ringIndex{0};
std::atomic<bool> g_localActivity{false};
std::atomic<bool> g_duplicationActivity{false};
std::atomic<uint64_t> g_duplicationSetTime{0};
std::atomic<int> g_stillRemoteMoves{0};

} // namespace

uint32_t LocalActivityGate::pack(int x, int y)
{
  return (static_cast<uint32_t>(x & 0xFFFF) << 16) | static_cast<uint32_t>(y & 0xFFFF);
}

Point LocalActivityGate::unpack(uint32_t packed)
{
  return Point(static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF));
}

void LocalActivityGate::noteRemotePointer(uint16_t x, uint16_t y)
{
  const uint32_t p = pack(x, y);
  const uint32_t slot = g_ringIndex.fetch_add(1) % RING_SIZE;
  g_ring[slot].store(p);
  g_lastRemotePointer.store(p);
}

Point LocalActivityGate::lastRemotePointer()
{
  return unpack(g_lastRemotePointer.load());
}

bool LocalActivityGate::isRecentRemotePointer(const Point &p)
{
  if (p.x < 0 || p.y < 0 || p.x > 0xFFFF || p.y > 0xFFFF) {
    return false;
  }
  const uint32_t packed = pack(p.x, p.y);
  for (int i = 0; i < RING_SIZE; i++) {
    if (g_ring[i].load() == packed) {
      return true;
    }
  }
  return false;
}

void LocalActivityGate::setLocalActivity(bool on) { g_localActivity.store(on); }
bool LocalActivityGate::localActivity() { return g_localActivity.load(); }

void LocalActivityGate::setDuplicationActivity(uint64_t nowMs)
{
  g_duplicationSetTime.store(nowMs);
  g_duplicationActivity.store(true);
}

void LocalActivityGate::clearDuplicationActivity() { g_duplicationActivity.store(false); }
bool LocalActivityGate::duplicationActivity() { return g_duplicationActivity.load(); }
uint64_t LocalActivityGate::duplicationActivitySetTime() { return g_duplicationSetTime.load(); }

bool LocalActivityGate::remoteInputGated()
{
  return g_localActivity.load() || g_duplicationActivity.load();
}

int LocalActivityGate::stillRemoteMoveCount() { return g_stillRemoteMoves.load(); }
void LocalActivityGate::setStillRemoteMoveCount(int count) { g_stillRemoteMoves.store(count); }
int LocalActivityGate::addStillRemoteMove() { return g_stillRemoteMoves.fetch_add(1) + 1; }

void LocalActivityGate::reset()
{
  g_lastRemotePointer.store(0);
  for (auto &slot : g_ring) {
    slot.store(0);
  }
  g_ringIndex.store(0);
  g_localActivity.store(false);
  g_duplicationActivity.store(false);
  g_duplicationSetTime.store(0);
  g_stillRemoteMoves.store(0);
}
