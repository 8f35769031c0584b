#ifndef RFB_VIEWER_SERVERMESSAGELISTENER_H
#define RFB_VIEWER_SERVERMESSAGELISTENER_H

#include "rfb/common/DataInputStream.h"

#include <cstdint>

// Reads one capability-defined server message (its type already read) on the core's thread.
class ServerMessageListener
{
public:
  virtual ~ServerMessageListener() {}
  virtual void onServerMessage(uint32_t code, DataInputStream *input) = 0;
};

#endif
