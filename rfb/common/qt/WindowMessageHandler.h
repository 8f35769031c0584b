#ifndef RFB_COMMON_QT_WINDOWMESSAGEHANDLER_H
#define RFB_COMMON_QT_WINDOWMESSAGEHANDLER_H

#include <cstdint>

// Receives the messages of a MessageWindow, on the thread that owns the window.
class WindowMessageHandler
{
public:
  virtual ~WindowMessageHandler() {}
  // True when the message was handled.
  virtual bool processMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) = 0;
};

#endif
