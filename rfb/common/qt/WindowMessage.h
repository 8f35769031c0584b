#ifndef RFB_COMMON_QT_WINDOWMESSAGE_H
#define RFB_COMMON_QT_WINDOWMESSAGE_H

#include <QEvent>

#include <cstdint>
#include <deque>
#include <mutex>

// A message posted to a window or message window. The messages wait in their receiver's locked
// queue; one event of eventType() tells the receiver's thread to run them, and the event itself
// carries nothing.
struct WindowMessage
{
  unsigned int message;
  uintptr_t wParam;
  intptr_t lParam;

  static QEvent::Type eventType()
  {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }

  // Adds the message; true when the queue was empty (an event must be posted).
  static bool queue(std::mutex *lock, std::deque<WindowMessage> *messages,
                    const WindowMessage &message)
  {
    std::lock_guard<std::mutex> guard(*lock);
    messages->push_back(message);
    return messages->size() == 1;
  }

  // Takes every waiting message.
  static std::deque<WindowMessage> take(std::mutex *lock, std::deque<WindowMessage> *messages)
  {
    std::lock_guard<std::mutex> guard(*lock);
    std::deque<WindowMessage> taken;
    taken.swap(*messages);
    return taken;
  }
};

#endif
