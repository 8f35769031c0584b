#ifndef RFB_SERVER_RFBDISPATCHERLISTENER_H
#define RFB_SERVER_RFBDISPATCHERLISTENER_H

#include <cstdint>

#include "rfb/common/RfbInputGate.h"

// Handles one kind of client message; it reads the rest of the message from the gate. Runs on
// the client's dispatcher thread; an exception ends the connection.
class RfbDispatcherListener
{
public:
  virtual ~RfbDispatcherListener() {}
  virtual void onRequest(uint32_t type, RfbInputGate *input) = 0;
};

#endif
