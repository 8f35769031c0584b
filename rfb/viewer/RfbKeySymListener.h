#ifndef RFB_VIEWER_RFBKEYSYMLISTENER_H
#define RFB_VIEWER_RFBKEYSYMLISTENER_H

#include <cstdint>

// Receives the key events that RfbKeySym makes, on the thread that feeds RfbKeySym (the
// window's GUI thread). The window sends each one through the viewer core.
class RfbKeySymListener
{
public:
  virtual ~RfbKeySymListener() {}
  virtual void onKeySymReady(uint32_t keySym, bool down) = 0;
};

#endif
