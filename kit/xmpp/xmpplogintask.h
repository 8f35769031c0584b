#ifndef KIT_XMPP_XMPPLOGINTASK_H_
#define KIT_XMPP_XMPPLOGINTASK_H_

#include <string>

#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmlelement.h"

namespace buzz {

class XmppEngineImpl;

// The client's side of stream negotiation: TLS first, then SASL PLAIN (only
// once TLS is up, so nothing of the password crosses the wire in clear), then
// resource binding and the session. Driven by the engine.
class XmppLoginTask {
 public:
  explicit XmppLoginTask(XmppEngineImpl* engine);

  void Start();
  void IncomingStreamHeader(const XmlElement& header);
  void IncomingStanza(const XmlElement* stanza);
  void TlsStarted();
  bool done() const { return state_ == kDone; }
  // Where the login stands, for reports: 0 waits for the stream header, 1 the
  // features, 2 the TLS go-ahead, 3 the TLS handshake, 4 the authentication
  // result, 5 the bind result, 6 the session result; 7 is done.
  int step() const { return state_; }

 private:
  enum State {
    kWaitStreamHeader,
    kWaitFeatures,
    kWaitTlsProceed,
    kWaitTlsHandshake,
    kWaitAuthResult,
    kWaitBindResult,
    kWaitSessionResult,
    kDone,
  };

  void HandleFeatures(const XmlElement* features);
  void SendAuth();
  void SendBind();
  void RestartStream();

  XmppEngineImpl* engine_;
  State state_ = kWaitStreamHeader;
  bool tls_up_ = false;
  bool authenticated_ = false;
  bool session_needed_ = false;
  std::string iq_id_;
  Jid bound_;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPLOGINTASK_H_
