#ifndef RFB_COMMON_QT_WINDOWMESSAGE_H
#define RFB_COMMON_QT_WINDOWMESSAGE_H

#include <cstdint>

// A message posted to a window or message window.
struct WindowMessage
{
  unsigned int message;
  uintptr_t wParam;
  intptr_t lParam;
};

#endif
