#ifndef RFB_SERVER_RFBCODEREGISTRATOR_H
#define RFB_SERVER_RFBCODEREGISTRATOR_H

#include <vector>

#include "rfb/common/RfbCapabilityInfo.h"
#include "rfb/server/RfbDispatcher.h"

typedef std::vector<RfbCapabilityInfo> CapContainer;

// Where the parts of a client announce their capabilities and register their message
// handlers, before the handshake's second phase.
class RfbCodeRegistrator
{
public:
  RfbCodeRegistrator(RfbDispatcher *dispatcher, CapContainer *serverMsgCaps,
                     CapContainer *clientMsgCaps, CapContainer *encodingCaps);

  void addClientMessageCap(uint32_t code, const char *vendor, const char *name);
  void addEncodingCap(int32_t code, const char *vendor, const char *name);
  void regClientMessageListener(uint32_t type, RfbDispatcherListener *listener);

private:
  RfbDispatcher *m_dispatcher;
  CapContainer *m_serverMsgCaps;
  CapContainer *m_clientMsgCaps;
  CapContainer *m_encodingCaps;
};

#endif
