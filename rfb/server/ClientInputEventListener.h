#ifndef RFB_SERVER_CLIENTINPUTEVENTLISTENER_H
#define RFB_SERVER_CLIENTINPUTEVENTLISTENER_H

#include <cstdint>

// Where a client's key and pointer events go (the client itself); dispatcher thread.
class ClientInputEventListener
{
public:
  virtual ~ClientInputEventListener() {}
  virtual void onKeyboardEvent(uint32_t keySym, bool down) = 0;
  // View-port coordinates.
  virtual void onMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) = 0;
};

#endif
