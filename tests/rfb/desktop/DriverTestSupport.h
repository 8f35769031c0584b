#ifndef TESTS_RFB_DESKTOP_DRIVERTESTSUPPORT_H
#define TESTS_RFB_DESKTOP_DRIVERTESTSUPPORT_H

#include "rfb/desktop/UpdateListener.h"
#include "rfb/server/UpdateKeeper.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Counts the wake-ups of the detectors and lets a test wait for a condition that a detector
// brings about. The condition is looked at on every wake-up and at least every 20 ms.
class RecordingListener : public UpdateListener
{
public:
  void onScreenChanged() override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count++;
    m_condition.notify_all();
  }

  int count()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

  bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      lock.unlock();
      if (condition()) {
        return true;
      }
      lock.lock();
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      m_condition.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  int m_count = 0;
};

// Collects what a keeper has gathered, taking it out each time.
class KeeperDrain
{
public:
  explicit KeeperDrain(UpdateKeeper *keeper) : m_keeper(keeper) {}

  const UpdateContainer &take()
  {
    UpdateContainer fresh;
    m_keeper->getUpdateContainer(&fresh);
    m_total.changedRegion.add(&fresh.changedRegion);
    m_total.screenSizeChanged |= fresh.screenSizeChanged;
    m_total.cursorShapeChanged |= fresh.cursorShapeChanged;
    if (fresh.cursorPosChanged) {
      m_total.cursorPosChanged = true;
      m_total.cursorPos = fresh.cursorPos;
    }
    return m_total;
  }
  void clear()
  {
    take();
    m_total.clear();
  }
  bool changedCovers(const Rect &rect)
  {
    Region inside(rect);
    inside.subtract(&take().changedRegion);
    return inside.isEmpty();
  }

private:
  UpdateKeeper *m_keeper;
  UpdateContainer m_total;
};

#endif
