#ifndef RFB_COMMON_GUITHREAD_H
#define RFB_COMMON_GUITHREAD_H

#include "rfb/common/Thread.h"

// A thread that touches windows or input. Under X11 a thread needs no desktop of its own, so
// it is a plain Thread; derived classes keep their place in the hierarchy.
class GuiThread : public Thread
{
public:
  GuiThread() {}
  virtual ~GuiThread() {}
};

#endif
