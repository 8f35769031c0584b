#ifndef RFB_SERVER_RFBSERVER_H
#define RFB_SERVER_RFBSERVER_H

#include <string>

#include "rfb/common/Channel.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/StringStorage.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/server/ViewAreaChoice.h"

// The RFB server of the shared desktop. It has no listening socket: the desktop tunnels hand
// it their channels with the peer's name (onTunnelSocket, on the signalling thread), and it
// passes each to the client manager, view-only.
class RfbServer
{
public:
  // The address and port only appear in the log line.
  RfbServer(const wchar_t *address, unsigned short port, RfbClientManager *manager,
            LogWriter *log, const Rect *viewPort = nullptr);
  virtual ~RfbServer();

  // The slot for the call client's desktop-socket signal, on the signalling thread. Takes the
  // socket over: its client deletes it once done with it. Never throws: a failure is logged
  // and the socket deleted at once.
  void onTunnelSocket(Channel *socket, const std::string &peerName);

private:
  RfbClientManager *m_manager;
  ViewAreaChoice m_viewArea;
  LogWriter *m_log;
};

#endif
