/*
 * Turns each tunnel channel into a client of the manager, all with the same view area, which is
 * settled once at construction.
 */
#include "rfb/server/RfbServer.h"

#include <memory>
#include <utility>

#include "rfb/common/Exception.h"

RfbServer::RfbServer(const wchar_t *address, unsigned short port, RfbClientManager *manager,
                     LogWriter *log, const Rect *viewPort)
  : m_manager(manager), m_log(log)
{
  if (viewPort != nullptr) {
    m_viewArea = ViewAreaChoice(*viewPort);
    // The order is left, right, top, bottom: an 800 by 600 area at the origin is logged as [0 800
    // 0 600].
    m_log->notice(L"Rfb server started at %s:%d with [%d %d %d %d] view port specified", address,
                  static_cast<int>(port), viewPort->left, viewPort->right, viewPort->top,
                  viewPort->bottom);
  } else {
    m_log->notice(L"Rfb server started at %s:%d", address, static_cast<int>(port));
  }
}

RfbServer::~RfbServer()
{
}

void RfbServer::onTunnelSocket(Channel *socket, const std::string &peerName)
{
  // Ownership is taken before anything else can fail, so an exception from the manager releases
  // the socket while unwinding.
  std::shared_ptr<Channel> channel(socket);
  try {
    // The flags are view-only on and outgoing off; control is granted later through
    // setViewOnlyForPeer.
    m_manager->acceptConnection(std::move(channel), peerName, m_viewArea, true, false);
  } catch (Exception &e) {
    m_log->error(L"Failed to process incoming rfb connection with following reason: \"%s\"",
                 e.getMessage());
  } catch (std::exception &e) {
    m_log->error(L"Failed to process incoming rfb connection with following reason: \"%hs\"",
                 e.what());
  }
}
