#ifndef TESTS_KIT_XMPP_SCRIPTEDSERVER_H_
#define TESTS_KIT_XMPP_SCRIPTEDSERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmlparser.h"

namespace buzz {

// Plays an XMPP server's side of the stream over a byte pipe: STARTTLS, SASL
// PLAIN, resource bind and session. What the client sends after login is
// kept, parsed, in |stanzas|; what the server answers waits in |to_client|
// until the test hands it over.
class ScriptedServer : public XmlParseHandler {
 public:
  struct Options {
    std::string domain = "velmar.test";
    std::string password = "secret";
    bool offer_tls = true;
    bool offer_session = true;
  };

  ScriptedServer();
  explicit ScriptedServer(const Options& options);

  // Bytes the client wrote.
  void FromClient(const char* bytes, size_t len);
  // Takes what the server has to send.
  std::string TakeOutput();
  bool has_output() const { return !to_client_.empty(); }
  // Queues raw server output (a stanza or anything else).
  void Send(const std::string& xml) { to_client_ += xml; }

  const std::string& raw_from_client() const { return raw_; }
  size_t bytes_before_tls() const { return bytes_before_tls_; }
  bool tls_proceeded() const { return tls_proceeded_; }
  std::vector<std::unique_ptr<XmlElement>>& stanzas() { return stanzas_; }
  // The last post-login stanza the client sent, or null.
  const XmlElement* last() const {
    return stanzas_.empty() ? nullptr : stanzas_.back().get();
  }

 private:
  void StartStream(const XmlElement& header) override;
  void Stanza(const XmlElement& stanza) override;
  void EndStream() override { ended_ = true; }
  void ParseError() override { failed_ = true; }

  Options options_;
  XmlParser parser_;
  bool reset_pending_ = false;
  int stage_ = 0;  // 0 plain, 1 TLS up, 2 authenticated
  bool tls_proceeded_ = false;
  size_t bytes_before_tls_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string raw_;
  std::string to_client_;
  std::string user_;
  std::vector<std::unique_ptr<XmlElement>> stanzas_;
};

}  // namespace buzz

#endif  // TESTS_KIT_XMPP_SCRIPTEDSERVER_H_
