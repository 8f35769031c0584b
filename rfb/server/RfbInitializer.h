#ifndef RFB_SERVER_RFBINITIALIZER_H
#define RFB_SERVER_RFBINITIALIZER_H

#include "rfb/common/Dimension.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/server/RfbCodeRegistrator.h"
#include "rfb/server/ServerListeners.h"

// The server's side of the RFB handshake. Versions 3.3, 3.7 and 3.8 are spoken; any other 3.x
// that a viewer answers is served as 3.3 (3.4 to 3.6) or 3.8 (above 3.8). Security types None
// and Tight (without authentication). Refused peers get the reason in their version's form.
class RfbInitializer
{
public:
  RfbInitializer(RfbInputGate *input, RfbOutputGate *output, ClientAuthListener *authListener,
                 RfbClient *client);

  // Version (with the access check), security and ClientInit.
  void authPhase();
  // ServerInit, with the capability lists when Tight was chosen.
  void afterAuthPhase(const CapContainer *serverMsgCaps, const CapContainer *clientMsgCaps,
                      const CapContainer *encodingCaps, const Dimension &size,
                      const PixelFormat &format);

  bool getSharedFlag() const { return m_shared; }
  // 3, 7 or 8 once the version is known, else 0.
  int getMinorVersion() const { return m_minor; }
  // The desktop name sent in ServerInit: the computer's name.
  static std::string desktopName();

private:
  void initVersion();
  void initAuthenticate();
  void readClientInit();
  void writeCaps(const CapContainer *caps);

  RfbInputGate *m_input;
  RfbOutputGate *m_output;
  ClientAuthListener *m_authListener;
  RfbClient *m_client;
  int m_minor;
  bool m_shared;
  bool m_tightChosen;
};

#endif
