/*
 * Carries out the server's part of the handshake in two calls, authPhase and then afterAuthPhase,
 * between which the caller can obtain the screen size and pixel format. The version settled first
 * decides the form of each later step, and the security choice decides whether capability lists
 * follow ServerInit. Failures leave as exceptions, and those from the version step are first
 * reported to the peer.
 */
#include "rfb/server/RfbInitializer.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "rfb/common/AuthException.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/RfbVersion.h"
#include "rfb/common/SecurityDefs.h"
#include "rfb/common/Utf8Codec.h"

RfbInitializer::RfbInitializer(RfbInputGate *input, RfbOutputGate *output,
                               ClientAuthListener *authListener, RfbClient *client)
  : m_input(input), m_output(output), m_authListener(authListener), m_client(client),
    m_minor(0), m_shared(false), m_tightChosen(false)
{
}

std::string RfbInitializer::desktopName()
{
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof(name)) != 0) {
    return "Corvex Server";
  }
  // gethostname need not terminate a name it had to cut, so the last byte is set here.
  name[HOST_NAME_MAX] = 0;
  return name[0] != 0 ? std::string(name) : std::string("Corvex Server");
}

void RfbInitializer::authPhase()
{
  initVersion();
  initAuthenticate();
  readClientInit();
}

void RfbInitializer::initVersion()
{
  // Held while waiting for the viewer's answer too, so no other thread that takes this lock can
  // write into the handshake.
  AutoLock al(m_output);
  try {
    char text[RfbVersion::MESSAGE_LENGTH];
    RfbVersion::write(3, 8, text);
    m_output->writeFully(text, sizeof(text));
    m_output->flush();
    m_input->readFully(text, sizeof(text));
    int major = 0;
    int minor = 0;
    if (!RfbVersion::parse(text, sizeof(text), &major, &minor)) {
      throw Exception(L"Invalid format of the RFB version message");
    }
    if (major != 3) {
      throw Exception(L"Unsupported RFB protocol version requested");
    }
    // Versions other than 3.3, 3.7 and 3.8 are served as the closest one below (3.3 for 3.4
    // to 3.6), above 3.8 as 3.8, so a refusal also reaches them in a form they read.
    m_minor = minor < 7 ? 3 : (minor == 7 ? 7 : 8);
    // The ban is tested first, so a banned peer is turned away without asking the access check and
    // without another failure being noted.
    if (m_authListener->isPeerBanned(m_client)) {
      throw AuthException(L"Your connection has been rejected");
    }
    if (!m_authListener->checkAccess(m_client)) {
      m_authListener->noteAuthFailure(m_client);
      throw AuthException(L"Your connection has been rejected");
    }
  } catch (Exception &e) {
    try {
      // Version 3.3 reads a 32-bit security type, where 0 means failure; later versions read an
      // 8-bit count of types, where 0 means the same. Both then read a length and the reason. When
      // the version is not known yet, m_minor is 0 and the 8-bit form is used.
      if (m_minor == 3) {
        m_output->writeUInt32(0);
      } else {
        m_output->writeUInt8(0);
      }
      std::string reason = Utf8Codec::toUtf8(e.getMessage(), wcslen(e.getMessage()));
      m_output->writeUInt32(static_cast<uint32_t>(reason.size()));
      m_output->writeFully(reason.data(), reason.size());
      m_output->flush();
    } catch (...) {
      // The refusal stands even when the peer cannot read it.
    }
    // Rethrows the first exception with its own type, whatever happened while sending the reason.
    throw;
  }
}

void RfbInitializer::initAuthenticate()
{
  AutoLock al(m_output);
  if (m_minor < 7) {
    // In 3.3 the server dictates the type: the viewer sends no choice and, for None, gets no
    // result.
    m_output->writeUInt32(SecurityDefs::NONE);
    m_output->flush();
    return;
  }
  m_output->writeUInt8(2);
  m_output->writeUInt8(SecurityDefs::NONE);
  m_output->writeUInt8(SecurityDefs::TIGHT);
  m_output->flush();
  uint8_t choice = m_input->readUInt8();
  if (choice == SecurityDefs::TIGHT) {
    m_tightChosen = true;
    // Two zero counts, for tunnels and for authentication types, leave the viewer nothing more to
    // choose, so no answer is read.
    m_output->writeUInt32(0);
    m_output->writeUInt32(0);
  } else if (choice != SecurityDefs::NONE) {
    throw Exception(L"Security types do not match");
  }
  // Only 3.8 expects a result after None; a 3.7 viewer goes straight on to ClientInit and would
  // take these four bytes for the start of ServerInit.
  if (m_minor > 7) {
    m_output->writeUInt32(SecurityDefs::RESULT_OK);
  }
  m_output->flush();
}

void RfbInitializer::readClientInit()
{
  m_shared = m_input->readUInt8() != 0;
}

void RfbInitializer::writeCaps(const CapContainer *caps)
{
  for (const RfbCapabilityInfo &cap : *caps) {
    uint8_t bytes[RfbCapabilityInfo::WIRE_SIZE];
    cap.toBytes(bytes);
    m_output->writeFully(bytes, sizeof(bytes));
  }
}

void RfbInitializer::afterAuthPhase(const CapContainer *serverMsgCaps,
                                    const CapContainer *clientMsgCaps,
                                    const CapContainer *encodingCaps, const Dimension &size,
                                    const PixelFormat &format)
{
  AutoLock al(m_output);
  m_output->writeUInt16(static_cast<uint16_t>(size.width));
  m_output->writeUInt16(static_cast<uint16_t>(size.height));
  format.write(m_output);
  std::string name = desktopName();
  // The length counts the bytes of the name, without a terminating zero.
  m_output->writeUInt32(static_cast<uint32_t>(name.size()));
  m_output->writeFully(name.data(), name.size());
  if (m_tightChosen) {
    // The counts come first and the lists follow in the same order without separators, so a viewer
    // splits them by these counts alone. The fourth field is padding.
    m_output->writeUInt16(static_cast<uint16_t>(serverMsgCaps->size()));
    m_output->writeUInt16(static_cast<uint16_t>(clientMsgCaps->size()));
    m_output->writeUInt16(static_cast<uint16_t>(encodingCaps->size()));
    m_output->writeUInt16(0);
    writeCaps(serverMsgCaps);
    writeCaps(clientMsgCaps);
    writeCaps(encodingCaps);
  }
  m_output->flush();
}
