/*
 * Passes what the parts of a client announce on to its destinations: capabilities are appended to
 * the caller's lists in call order, and handlers go straight to the dispatcher. It owns none of
 * these objects, so they must outlive it.
 */
#include "rfb/server/RfbCodeRegistrator.h"

RfbCodeRegistrator::RfbCodeRegistrator(RfbDispatcher *dispatcher, CapContainer *serverMsgCaps,
                                       CapContainer *clientMsgCaps, CapContainer *encodingCaps)
  : m_dispatcher(dispatcher), m_serverMsgCaps(serverMsgCaps), m_clientMsgCaps(clientMsgCaps),
    m_encodingCaps(encodingCaps)
{
}

void RfbCodeRegistrator::addClientMessageCap(uint32_t code, const char *vendor, const char *name)
{
  // The cast keeps the 32 bits as they are, so a code such as 0xFC000102 is held as a negative
  // number.
  m_clientMsgCaps->push_back(RfbCapabilityInfo(static_cast<int32_t>(code), vendor, name));
}

void RfbCodeRegistrator::addEncodingCap(int32_t code, const char *vendor, const char *name)
{
  m_encodingCaps->push_back(RfbCapabilityInfo(code, vendor, name));
}

void RfbCodeRegistrator::regClientMessageListener(uint32_t type, RfbDispatcherListener *listener)
{
  m_dispatcher->registerNewHandle(type, listener);
}
