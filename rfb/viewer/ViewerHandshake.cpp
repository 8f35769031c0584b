/*
 * Takes a new connection through the version exchange and then the security step, reading from the
 * input stream and answering through the output gate. handshake has to run before authenticate,
 * because the minor version it settles on decides who picks the security type, whether None is
 * followed by a result and whether a failure carries a reason. authenticate obtains a type, lets
 * the Tight step replace it with an inner one, and passes both streams to the handler registered
 * for it. Each answer is written and flushed while the gate is locked, so no other user of that
 * lock can write into the middle of it.
 */
#include "rfb/viewer/ViewerHandshake.h"

#include "rfb/common/AuthException.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/RfbVersion.h"
#include "rfb/common/SecurityDefs.h"
#include "rfb/viewer/BoundedReader.h"

#include <algorithm>
#include <string>
#include <vector>

ViewerHandshake::ViewerHandshake(LogWriter *logWriter, DataInputStream *input,
                                 RfbOutputGate *output, CapsContainer *authCaps,
                                 const std::map<uint32_t, AuthHandler *> *authHandlers)
  : m_logWriter(logWriter), m_input(input), m_output(output), m_authCaps(authCaps),
    m_authHandlers(authHandlers), m_major(0), m_minor(0), m_isTight(false)
{
}

void ViewerHandshake::handshake()
{
  char version[RfbVersion::MESSAGE_LENGTH];
  m_input->readFully(version, sizeof(version));
  // The last byte, the line end, is left out. Other unprintable bytes become question marks, since
  // this text from the server goes into the log and the exception message.
  std::string printable(version, sizeof(version) - 1);
  for (char &c : printable) {
    if (c < 0x20 || c > 0x7E) {
      c = '?';
    }
  }
  m_logWriter->detail(L"Server sent protocol version: %hs", printable.c_str());
  int major = 0;
  int minor = 0;
  if (!RfbVersion::parse(version, sizeof(version), &major, &minor) || major < 3 ||
      (major == 3 && minor < 3)) {
    StringStorage message;
    message.format(L"Unsupported protocol: %hs", printable.c_str());
    throw Exception(message.getString());
  }
  // The answer is one of three versions, never above the server's own: 3.3 to 3.6 give 3.3, 3.7
  // gives 3.7, and everything higher, such as 3.889 or 4.1, gives 3.8.
  if (major > 3 || minor > 7) {
    m_major = 3;
    m_minor = 8;
  } else if (minor == 7) {
    m_major = 3;
    m_minor = 7;
  } else {
    m_major = 3;
    m_minor = 3;
  }
  char answer[RfbVersion::MESSAGE_LENGTH];
  RfbVersion::write(m_major, m_minor, answer);
  m_logWriter->detail(L"Send to server protocol version: %hs",
                     std::string(answer, sizeof(answer) - 1).c_str());
  AutoLock al(m_output);
  m_output->writeFully(answer, sizeof(answer));
  m_output->flush();
}

static const wchar_t *securityTypeName(uint32_t type)
{
  switch (type) {
  case SecurityDefs::NONE:
    return L"None";
  case SecurityDefs::VNC:
    return L"VNC";
  case SecurityDefs::TIGHT:
    return L"Tight";
  default:
    return L"Unknown type";
  }
}

uint32_t ViewerHandshake::readChosenSecurityType()
{
  // Before 3.7 the server decides and sends a single 32-bit type; the viewer sends no answer.
  if (m_minor < 7) {
    return m_input->readUInt32();
  }
  m_logWriter->detail(L"Reading list of security types...");
  uint8_t count = m_input->readUInt8();
  // An empty list is the server's refusal. INVALID makes authenticate call failAuthentication,
  // which reads the reason that follows in 3.8.
  if (count == 0) {
    m_logWriter->warning(L"Error in negotiate about of security: only security type is 0");
    return SecurityDefs::INVALID;
  }
  std::vector<uint8_t> types(count);
  m_input->readFully(types.data(), count);
  m_logWriter->detail(L"List of security type is read");
  StringStorage list;
  for (size_t i = 0; i < types.size(); i++) {
    StringStorage item;
    item.format(L"%s%s (%d)", i == 0 ? L"" : L", ", securityTypeName(types[i]), types[i]);
    list += item.getString();
  }
  m_logWriter->detail(L"Security Types received (%d): %s", count, list.getString());
  m_logWriter->detail(L"Selecting auth-handler");
  uint32_t chosen = SecurityDefs::INVALID;
  // Tight wins wherever it stands in the list. Otherwise the server's order counts: the first type
  // that is None or has a handler is taken, so VNC, None without a VNC handler gives None.
  if (std::find(types.begin(), types.end(), SecurityDefs::TIGHT) != types.end()) {
    chosen = SecurityDefs::TIGHT;
  } else {
    for (uint8_t type : types) {
      if (type == SecurityDefs::NONE || m_authHandlers->count(type) != 0) {
        chosen = type;
        break;
      }
    }
  }
  if (chosen == SecurityDefs::INVALID) {
    throw Exception(L"No security types supported. Server sent security types, but we do not "
                    L"support any of their.");
  }
  m_logWriter->detail(L"Security type is selected: %d", chosen);
  AutoLock al(m_output);
  m_output->writeUInt8(static_cast<uint8_t>(chosen));
  m_output->flush();
  return chosen;
}

// Reads two lists, tunnels and then authentication types, each a count followed by records of
// WIRE_SIZE bytes. An empty list gets no answer; a list with entries is answered with one 32-bit
// code. On return the type holds the inner authentication type.
void ViewerHandshake::runTightSecurity(uint32_t *type)
{
  m_logWriter->detail(L"Tight capabilities is enable");
  m_isTight = true;
  uint32_t tunnelCount = m_input->readUInt32();
  if (tunnelCount != 0) {
    bool hasDefault = false;
    // The loop goes on after the default tunnel is found, because the remaining records must be
    // taken off the stream before the next count.
    for (uint32_t i = 0; i < tunnelCount; i++) {
      uint8_t bytes[RfbCapabilityInfo::WIRE_SIZE];
      m_input->readFully(bytes, sizeof(bytes));
      RfbCapabilityInfo info = RfbCapabilityInfo::fromBytes(bytes);
      if (info.code == SecurityDefs::TUNNEL_NONE) {
        hasDefault = true;
      }
    }
    if (!hasDefault) {
      throw Exception(L"Viewer support only default tunneling tight-authentication");
    }
    AutoLock al(m_output);
    m_output->writeUInt32(SecurityDefs::TUNNEL_NONE);
    m_output->flush();
  }
  uint32_t authCount = m_input->readUInt32();
  if (authCount == 0) {
    *type = SecurityDefs::NONE;
    return;
  }
  for (uint32_t i = 0; i < authCount; i++) {
    uint8_t bytes[RfbCapabilityInfo::WIRE_SIZE];
    m_input->readFully(bytes, sizeof(bytes));
    m_authCaps->enable(RfbCapabilityInfo::fromBytes(bytes));
  }
  // The type comes from the enabled capabilities, not from m_authHandlers, so authenticate still
  // has to look up a handler for it.
  if (m_authCaps->numEnabled() == 0) {
    throw Exception(L"No security types supported. Server sent security types, but we do not "
                    L"support any of their.");
  }
  *type = static_cast<uint32_t>(m_authCaps->getByOrder(0));
  AutoLock al(m_output);
  m_output->writeUInt32(*type);
  m_output->flush();
}

void ViewerHandshake::authenticate()
{
  m_logWriter->detail(L"Negotiating about security type...");
  uint32_t type = readChosenSecurityType();
  // failAuthentication does not return, so the code below always has a usable type.
  if (type == SecurityDefs::INVALID) {
    failAuthentication();
  }
  if (type == SecurityDefs::TIGHT) {
    runTightSecurity(&type);
  }
  m_logWriter->detail(L"Authentication type accepted: %s (%d)",
                     type == SecurityDefs::TIGHT ? L"Unknown type" : securityTypeName(type),
                     type);
  if (type != SecurityDefs::NONE) {
    m_logWriter->detail(L"Authentication...");
    auto handler = m_authHandlers->find(type);
    if (handler == m_authHandlers->end()) {
      m_logWriter->error(L"Isn't exist authentication handler for selected security type %d",
                        type);
      throw AuthException(L"Isn't exist authentication handler for selected type of "
                          L"authentication");
    }
    // A server older than 3.8 sends no result after None; reading one would wait for bytes that do
    // not come.
    handler->second->authenticate(m_input, m_output);
  } else if (m_minor < 8) {
    return;
  }
  uint32_t result = m_input->readUInt32();
  m_logWriter->detail(L"Auth result is %d", result);
  if (result == SecurityDefs::RESULT_OK) {
    return;
  }
  failAuthentication();
}

// Serves both a refused negotiation and a failed result. From 3.8 on a length and a text follow,
// read with the limit MAX_REASON_LENGTH; for older versions nothing more is read.
void ViewerHandshake::failAuthentication()
{
  m_logWriter->error(L"Authentication failure");
  if (m_minor >= 8) {
    uint32_t length = m_input->readUInt32();
    StringStorage reason;
    BoundedReader::readText(m_input, length, MAX_REASON_LENGTH, &reason);
    StringStorage message(L"Authentication reason: ");
    message += reason.getString();
    // The text comes from the server, so it is passed as an argument and not as the format, where
    // a percent sign would be interpreted.
    m_logWriter->error(L"%s", message.getString());
    throw AuthException(message.getString());
  }
  throw AuthException(L"Authentication failure");
}
