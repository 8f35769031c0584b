#ifndef RFB_COMMON_QT_WINDOWMESSAGEEVENT_H
#define RFB_COMMON_QT_WINDOWMESSAGEEVENT_H

#include <QEvent>

#include <cstdint>

// A message posted to a window or message window, delivered on the thread that owns it.
class WindowMessageEvent : public QEvent
{
public:
  WindowMessageEvent(unsigned int message, uintptr_t wParam, intptr_t lParam)
    : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam)
  {
  }

  static QEvent::Type eventType()
  {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }

  const unsigned int message;
  const uintptr_t wParam;
  const intptr_t lParam;
};

#endif
