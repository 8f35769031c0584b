#ifndef RFB_DESKTOP_PRIVILEGED_WINDOW_NOTICE_H
#define RFB_DESKTOP_PRIVILEGED_WINDOW_NOTICE_H

#include <functional>

// Tells the sharing user that a viewer's pointer input does not reach the window in front.
// The cursor-position detector only queues the notice; whoever shows it (the main window,
// on its own thread) takes it from here, so the detector never waits for the user.
class PrivilegedWindowNotice
{
public:
  static const wchar_t *const TEXT;
  static const wchar_t *const TITLE;

  // Called, without a lock held, each time a notice is queued; it must not block.
  using Listener = std::function<void()>;

  static void post();
  // The number of notices queued since the last call; the queue is emptied.
  static int takePending();
  // Replaces the listener; an empty one removes it.
  static void setListener(const Listener &listener);
};

#endif
