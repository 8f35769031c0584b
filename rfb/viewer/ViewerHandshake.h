#ifndef RFB_VIEWER_VIEWERHANDSHAKE_H
#define RFB_VIEWER_VIEWERHANDSHAKE_H

#include "rfb/common/DataInputStream.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/viewer/AuthHandler.h"
#include "rfb/viewer/CapsContainer.h"

#include <cstdint>
#include <map>

// The viewer's side of the version exchange and the security step, run on the core's
// protocol thread. Failures throw: Exception for an unusable server, AuthException for a
// refusal or failed authentication.
class ViewerHandshake
{
public:
  static constexpr uint32_t MAX_REASON_LENGTH = 4096;

  ViewerHandshake(LogWriter *logWriter, DataInputStream *input, RfbOutputGate *output,
                  CapsContainer *authCaps, const std::map<uint32_t, AuthHandler *> *authHandlers);

  // Reads the server's version and answers with the one the viewer chooses.
  void handshake();
  // Chooses the security type and runs it to the end of the SecurityResult.
  void authenticate();

  int getMajor() const { return m_major; }
  int getMinor() const { return m_minor; }
  // The Tight security type was chosen: ServerInit carries the interaction capabilities.
  bool isTight() const { return m_isTight; }

private:
  uint32_t readChosenSecurityType();
  void runTightSecurity(uint32_t *type);
  [[noreturn]] void failAuthentication();

  LogWriter *m_logWriter;
  DataInputStream *m_input;
  RfbOutputGate *m_output;
  CapsContainer *m_authCaps;
  const std::map<uint32_t, AuthHandler *> *m_authHandlers;
  int m_major;
  int m_minor;
  bool m_isTight;
};

#endif
