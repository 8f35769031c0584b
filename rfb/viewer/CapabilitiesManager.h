#ifndef RFB_VIEWER_CAPABILITIESMANAGER_H
#define RFB_VIEWER_CAPABILITIESMANAGER_H

#include "rfb/common/StringStorage.h"
#include "rfb/viewer/AuthHandler.h"
#include "rfb/viewer/Decoder.h"
#include "rfb/viewer/ServerMessageListener.h"

#include <cstdint>
#include <vector>

// How a viewer registers the capabilities it supports beyond the built-in ones, and lists the
// ones the server enabled. Registration happens before the connection starts.
class CapabilitiesManager
{
public:
  virtual ~CapabilitiesManager() {}

  virtual void addAuthCapability(AuthHandler *handler, uint32_t code, const char *vendor,
                                 const char *name, const StringStorage &desc) = 0;
  virtual void addServerMsgCapability(ServerMessageListener *listener, uint32_t code,
                                      const char *vendor, const char *name,
                                      const StringStorage &desc) = 0;
  virtual void addClientMsgCapability(uint32_t code, const char *vendor, const char *name,
                                      const StringStorage &desc) = 0;
  // Takes the decoder.
  virtual void addEncodingCapability(Decoder *decoder, int priority, int32_t code,
                                     const char *vendor, const char *name,
                                     const StringStorage &desc) = 0;

  virtual void getEnabledClientMsgCapabilities(std::vector<int32_t> *codes) = 0;
  virtual void getEnabledServerMsgCapabilities(std::vector<int32_t> *codes) = 0;
  virtual void getEnabledEncodingCapabilities(std::vector<int32_t> *codes) = 0;
};

#endif
