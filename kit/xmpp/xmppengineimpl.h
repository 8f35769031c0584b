#ifndef KIT_XMPP_XMPPENGINEIMPL_H_
#define KIT_XMPP_XMPPENGINEIMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/xmlparser.h"
#include "kit/xmpp/xmppengine.h"

namespace buzz {

class XmppLoginTask;

// The engine proper. Owned by the XMPP client; runs on its thread.
class XmppEngineImpl : public XmppEngine, private XmlParseHandler {
 public:
  XmppEngineImpl();
  ~XmppEngineImpl() override;

  void SetOutputHandler(XmppOutputHandler* handler) override;
  void SetSessionHandler(XmppSessionHandler* handler) override;
  void SetUser(const Jid& jid) override;
  void SetPassword(const std::string& password) override;
  void SetRequestedResource(const std::string& resource) override;
  void SetTlsServerName(const std::string& name) override;

  Result Connect() override;
  Result Disconnect() override;
  Result HandleInput(const char* bytes, size_t len) override;
  Result TlsStarted() override;
  Result ConnectionClosed(int subcode) override;
  // The login's time is up: unless the stream is open (or closed already),
  // it closes with ERROR_NETWORK_TIMEOUT. Whatever the server sends later
  // is not read.
  void LoginTimedOut();

  State GetState() const override { return state_; }
  Error GetError(int* subcode) const override;
  const XmlElement* GetStreamError() const override {
    return stream_error_.get();
  }
  const Jid& FullJid() const override { return bound_jid_; }
  const Jid& GetUser() const override { return user_jid_; }

  Result SendStanza(const XmlElement* stanza) override;
  Result SendRaw(const std::string& text) override;
  Result SendStanzaError(const XmlElement* original, const QName& condition,
                         const std::string& type) override;
  Result AddStanzaHandler(XmppStanzaHandler* handler,
                          HandlerLevel level) override;
  Result RemoveStanzaHandler(XmppStanzaHandler* handler) override;
  std::string NextId() override;

  // Dispatches one stanza of the open stream: drops it after an error,
  // raises the forced offline when the server sends it, lets the login
  // sequence and then the handlers see it, and answers a get or set that
  // nobody takes (Jingle requests excepted).
  void IncomingStanza(const XmlElement* stanza);

  // True when |stanza| is the server's "force-to-offline" message: a message
  // whose first child is subject "force-to-offline", sent by the server itself
  // (no from, or the bare server domain). The same text from anyone else is
  // an ordinary message.
  static bool IsForcedOffline(const XmlElement* stanza,
                              const std::string& server_domain);

 private:
  friend class XmppLoginTask;

  // XmlParseHandler.
  void StartStream(const XmlElement& header) override;
  void Stanza(const XmlElement& stanza) override;
  void EndStream() override;
  void ParseError() override;

  // For the login sequence.
  void SendStreamHeader();
  void ResetParser();
  void SetState(State state);
  void LoginFailed(Error error);
  void LoginDone(const Jid& bound);
  void RequestTls();
  const std::string& password() const { return password_; }
  const std::string& requested_resource() const { return resource_; }

  void CloseWithError(Error error, int subcode);
  void Write(const std::string& text);
  bool Dispatch(const XmlElement* stanza);

  XmppOutputHandler* output_ = nullptr;
  XmppSessionHandler* session_ = nullptr;
  Jid user_jid_;
  Jid bound_jid_;
  std::string password_;
  std::string resource_;
  std::string tls_server_name_;
  State state_ = STATE_NONE;
  Error error_ = ERROR_NONE;
  int subcode_ = 0;
  std::unique_ptr<XmlElement> stream_error_;
  std::unique_ptr<XmlParser> parser_;
  std::unique_ptr<XmppLoginTask> login_;
  bool tls_requested_ = false;
  bool closing_ = false;

  struct HandlerEntry {
    XmppStanzaHandler* handler;
    HandlerLevel level;
  };
  std::vector<HandlerEntry> handlers_;
  int dispatch_depth_ = 0;
  int next_id_ = 0;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPENGINEIMPL_H_
