#ifndef TESTS_RFB_VIEWER_RECORDINGADAPTER_H
#define TESTS_RFB_VIEWER_RECORDINGADAPTER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/viewer/CoreEventsAdapter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A window stand-in: records what the core reports and keeps its own copy of the picture
// (with the cursor, as a window would show it). waitFor() waits for a condition until a deadline,
// which is generous: under ThreadSanitizer on two busy cores everything is slow.
class RecordingAdapter : public CoreEventsAdapter
{
public:
  void onBell() override { record([&] { bells++; }); }
  void onCutText(const StringStorage *text) override
  {
    record([&] { cutTexts.push_back(text->getString()); });
  }
  void onEstablished() override { record([&] { established = true; }); }
  void onConnected(RfbOutputGate *) override { record([&] { connected = true; }); }
  void onDisconnect(const StringStorage *message) override
  {
    record([&] { disconnects.push_back(message->getString()); });
  }
  void onAuthError(const AuthException *e) override
  {
    record([&] { authErrors.push_back(e->getMessage()); });
  }
  void onError(const Exception *e) override
  {
    record([&] { errors.push_back(e->getMessage()); });
  }
  void onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect) override
  {
    record([&] {
      rectChanges++;
      if (!view.isEqualTo(fb)) {
        view.assignProperties(fb);
      }
      view.copyFrom(rect, fb, rect->left, rect->top);
    });
  }
  void onFrameBufferFormatChanged(const FrameBuffer *fb) override
  {
    record([&] {
      formatChanges++;
      view.clone(fb);
    });
  }

  // True when the condition held before the deadline; the condition runs under the lock.
  bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
  {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
  }
  bool ended()
  {
    return !disconnects.empty() || !errors.empty() || !authErrors.empty();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int bells = 0;
  std::vector<std::wstring> cutTexts;
  bool established = false;
  bool connected = false;
  std::vector<std::wstring> disconnects;
  std::vector<std::wstring> authErrors;
  std::vector<std::wstring> errors;
  int rectChanges = 0;
  int formatChanges = 0;
  FrameBuffer view;

private:
  void record(const std::function<void()> &change)
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

#endif
