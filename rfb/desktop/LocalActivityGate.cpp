/*
 * Shares a viewer's recent pointer positions and the local-activity flags between threads through
 * file-level atomics, with no lock. Positions are recorded into a small ring and as the last one,
 * and a position can later be looked up there to tell a viewer's move from a local one. Two
 * independent gates, a word of holder bits and a timed duplication flag, are combined when asking
 * whether remote input is blocked. Each value is atomic by itself, but no group of them is read or
 * reset as one snapshot.
 */
#include "LocalActivityGate.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_lastRemotePointer(0);
std::atomic<uint32_t> g_ring[LocalActivityGate::RING_SIZE];
std::atomic<unsigned int> g_ringIndex(0);
std::atomic<unsigned int> g_localActivity(0); // Holder bits
std::atomic<bool> g_duplicationActivity(false);
std::atomic<uint64_t> g_duplicationActivityTime(0);
std::atomic<int> g_stillRemoteMoveCount(0);
} // namespace

uint32_t LocalActivityGate::pack(int x, int y)
{
  // x takes the high half and y the low half, so (3, 5) becomes 0x00030005; higher bits are cut
  // off.
  return (static_cast<uint32_t>(x & 0xffff) << 16) | static_cast<uint32_t>(y & 0xffff);
}

Point LocalActivityGate::unpack(uint32_t value)
{
  return Point(static_cast<int>(value >> 16), static_cast<int>(value & 0xffff));
}

void LocalActivityGate::recordRemotePointer(int x, int y)
{
  const uint32_t value = pack(x, y);
  // The atomic increment gives concurrent writers successive slots, and the counter's wrap keeps
  // the cycle intact because RING_SIZE divides its range.
  const unsigned int slot = g_ringIndex.fetch_add(1) % RING_SIZE;
  g_ring[slot].store(value);
  g_lastRemotePointer.store(value);
}

Point LocalActivityGate::lastRemotePointer()
{
  return unpack(g_lastRemotePointer.load());
}

bool LocalActivityGate::isInRemotePointerRing(const Point &point)
{
  // Without this check the masking in pack would let x = 65536 match a recorded x of 0.
  if (point.x < 0 || point.y < 0 || point.x > 0xffff || point.y > 0xffff) {
    return false;
  }
  const uint32_t value = pack(point.x, point.y);
  for (int i = 0; i < RING_SIZE; i++) {
    if (g_ring[i].load() == value) {
      return true;
    }
  }
  return false;
}

void LocalActivityGate::setLocalActivity(bool on, Holder holder)
{
  if (on) {
    g_localActivity.fetch_or(holder);
  } else {
    // Clears one bit only: with both holders set, 3 & ~1 leaves 2 and the gate stays held.
    g_localActivity.fetch_and(~static_cast<unsigned int>(holder));
  }
}

bool LocalActivityGate::localActivity()
{
  return g_localActivity.load() != 0;
}

bool LocalActivityGate::localActivity(Holder holder)
{
  return (g_localActivity.load() & holder) != 0;
}

void LocalActivityGate::setDuplicationActivity(bool on, uint64_t tickMs)
{
  if (on) {
    // The time goes in before the flag, so a thread that sees the flag on does not read a time
    // older than this one.
    g_duplicationActivityTime.store(tickMs);
  }
  g_duplicationActivity.store(on);
}

bool LocalActivityGate::duplicationActivity()
{
  return g_duplicationActivity.load();
}

uint64_t LocalActivityGate::duplicationActivityTime()
{
  return g_duplicationActivityTime.load();
}

bool LocalActivityGate::isRemoteInputBlocked()
{
  return localActivity() || duplicationActivity();
}

int LocalActivityGate::stillRemoteMoveCount()
{
  return g_stillRemoteMoveCount.load();
}

void LocalActivityGate::setStillRemoteMoveCount(int count)
{
  g_stillRemoteMoveCount.store(count);
}

int LocalActivityGate::incrementStillRemoteMoveCount()
{
  return g_stillRemoteMoveCount.fetch_add(1) + 1;
}

void LocalActivityGate::reset()
{
  g_lastRemotePointer.store(0);
  for (int i = 0; i < RING_SIZE; i++) {
    g_ring[i].store(0);
  }
  g_ringIndex.store(0);
  g_localActivity.store(0);
  g_duplicationActivity.store(false);
  g_duplicationActivityTime.store(0);
  g_stillRemoteMoveCount.store(0);
}
