#ifndef RFB_COMMON_QT_WINDOWMESSAGEQUEUE_H
#define RFB_COMMON_QT_WINDOWMESSAGEQUEUE_H

#include "rfb/common/qt/WindowMessage.h"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

// The posted messages of one window: post() from any thread adds a message under a lock and,
// when the queue was empty, wakes the owner thread through an eventfd; the owner thread's event
// loop then runs every waiting message through the handler. No Qt call is made on the posting
// thread, so the hand-over is a lock and a file descriptor, both visible to thread checkers.
// Made, used for running and deleted on the owner thread, which must run a Qt event loop.
class WindowMessageQueue : public QObject
{
  Q_OBJECT

public:
  explicit WindowMessageQueue(std::function<void(const WindowMessage &)> handler);
  ~WindowMessageQueue() override;

  void post(const WindowMessage &message);
  // Drops the messages that wait (owner thread).
  void clear();

private:
  void runWaiting();

  std::function<void(const WindowMessage &)> m_handler;
  int m_wakeFd;
  QSocketNotifier *m_notifier;
  std::mutex m_lock;
  std::deque<WindowMessage> m_messages;
};

#endif
