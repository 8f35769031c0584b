#ifndef KIT_XMPP_XMPPENGINE_H_
#define KIT_XMPP_XMPPENGINE_H_

#include <stddef.h>

#include <string>

#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmlelement.h"

namespace buzz {

// Where the engine's bytes go. The engine does no I/O of its own: the XMPP
// client wires these calls to its socket, tests to a byte pipe.
class XmppOutputHandler {
 public:
  virtual ~XmppOutputHandler() {}
  virtual void WriteOutput(const char* bytes, size_t len) = 0;
  // Begin the TLS handshake, verifying the certificate against |domain|.
  // The owner calls XmppEngine::TlsStarted when it is done, or
  // XmppEngine::ConnectionClosed when it failed.
  virtual void StartTls(const std::string& domain) = 0;
  virtual void CloseConnection() = 0;
};

// Told about the session's progress, on the engine's thread.
class XmppSessionHandler {
 public:
  virtual ~XmppSessionHandler() {}
  // Each state is reported once when it is entered; STATE_CLOSED at most once.
  virtual void OnStateChange(int state) = 0;
  // The server itself forced this account offline (it logged in elsewhere).
  virtual void OnForcedOffline() = 0;
};

// Offered incoming stanzas. Returns true when it takes the stanza.
class XmppStanzaHandler {
 public:
  virtual ~XmppStanzaHandler() {}
  virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

// The XMPP client stream: negotiation (STARTTLS, SASL PLAIN, resource bind,
// session) and the dispatch of stanzas to their handlers. Single-threaded:
// every call comes from the thread that owns the engine.
class XmppEngine {
 public:
  enum State {
    STATE_NONE = 0,
    STATE_START = 1,    // connecting
    STATE_OPENING = 2,  // logging in
    STATE_OPEN = 3,     // logged in
    STATE_CLOSED = 4,
  };

  enum Error {
    ERROR_NONE = 0,
    ERROR_XML,               // the peer sent bad XML or broke the limits
    ERROR_STREAM,            // the peer sent a stream error
    ERROR_VERSION,           // not an XMPP 1.0 stream
    ERROR_UNAUTHORIZED,      // the server refused the user name or password
    ERROR_TLS,               // TLS could not be set up (or was not offered)
    ERROR_AUTH,              // no usable authentication mechanism
    ERROR_BIND,              // resource binding failed
    ERROR_CONNECTION_CLOSED,  // the connection closed under the stream
    ERROR_DOCUMENT_CLOSED,   // the peer closed the stream
    ERROR_SOCKET,            // the socket failed; the subcode says how
    ERROR_MISSING_USERNAME,
    ERROR_NETWORK_TIMEOUT,   // the login did not complete in time
  };

  // The order in which handlers are offered a stanza: every PEEK handler
  // sees it, then SINGLE to ALL handlers are offered it until one takes it.
  enum HandlerLevel {
    HL_NONE = 0,
    HL_PEEK,
    HL_SINGLE,
    HL_SENDER,
    HL_TYPE,
    HL_ALL,
  };

  enum Result {
    XMPP_RETURN_OK,
    XMPP_RETURN_BADSTATE,
    XMPP_RETURN_BADARGUMENT,
  };

  virtual ~XmppEngine() {}

  virtual void SetOutputHandler(XmppOutputHandler* handler) = 0;
  virtual void SetSessionHandler(XmppSessionHandler* handler) = 0;

  // Login data, before Connect.
  virtual void SetUser(const Jid& jid) = 0;  // node@domain
  virtual void SetPassword(const std::string& password) = 0;
  virtual void SetRequestedResource(const std::string& resource) = 0;
  // The host name the server's certificate must carry; the domain when empty.
  virtual void SetTlsServerName(const std::string& name) = 0;

  // The connection is up: open the stream and log in.
  virtual Result Connect() = 0;
  // Close the stream politely.
  virtual Result Disconnect() = 0;
  // Bytes that arrived from the server.
  virtual Result HandleInput(const char* bytes, size_t len) = 0;
  // The TLS handshake asked for by XmppOutputHandler::StartTls succeeded.
  virtual Result TlsStarted() = 0;
  // The connection went away (|subcode| is the socket's error number).
  virtual Result ConnectionClosed(int subcode) = 0;

  virtual State GetState() const = 0;
  virtual Error GetError(int* subcode) const = 0;
  // The stream error that closed the engine, or null.
  virtual const XmlElement* GetStreamError() const = 0;
  // The bound full JID once logged in.
  virtual const Jid& FullJid() const = 0;
  virtual const Jid& GetUser() const = 0;

  virtual Result SendStanza(const XmlElement* stanza) = 0;
  virtual Result SendRaw(const std::string& text) = 0;
  // Answers |original| (an IQ get or set) with a stanza error.
  virtual Result SendStanzaError(const XmlElement* original,
                                 const QName& condition,
                                 const std::string& type) = 0;

  virtual Result AddStanzaHandler(XmppStanzaHandler* handler,
                                  HandlerLevel level) = 0;
  virtual Result RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;

  // A stanza id not used before on this engine.
  virtual std::string NextId() = 0;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPENGINE_H_
