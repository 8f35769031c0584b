#ifndef RFB_SERVER_CLIENTINPUTHANDLER_H
#define RFB_SERVER_CLIENTINPUTHANDLER_H

#include <atomic>

#include "rfb/server/ClientInputEventListener.h"
#include "rfb/server/RfbCodeRegistrator.h"

// KeyEvent and PointerEvent: always read in full, passed on only while the client has
// control. Key values are never logged.
class ClientInputHandler : public RfbDispatcherListener
{
public:
  ClientInputHandler(RfbCodeRegistrator *registrator, ClientInputEventListener *listener,
                     bool viewOnly);
  ~ClientInputHandler() override;

  void onRequest(uint32_t type, RfbInputGate *input) override;
  void setViewOnlyFlag(bool viewOnly) { m_viewOnly = viewOnly; }

private:
  ClientInputEventListener *m_listener;
  std::atomic<bool> m_viewOnly;
};

#endif
