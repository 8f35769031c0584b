/*
 * Answers an XMPP client's login from canned text, driven by the client's own bytes. FromClient
 * feeds the parser, which calls back into StartStream and Stanza; these append replies to
 * to_client_, where they wait for TakeOutput. The stage counter moves from plain to TLS to
 * authenticated and decides which features the next stream header is answered with. Stanzas that
 * are not part of the login are kept for the test.
 */
#include "tests/kit/xmpp/scriptedserver.h"

#include "kit/base/base64.h"
#include "kit/xmpp/constants.h"

namespace buzz {

ScriptedServer::ScriptedServer() : ScriptedServer(Options()) {}

ScriptedServer::ScriptedServer(const Options& options)
    : options_(options), parser_(this) {}

void ScriptedServer::FromClient(const char* bytes, size_t len) {
  raw_.append(bytes, len);
  // Counted before parsing, while tls_proceeded_ is still false for the chunk that carries
  // starttls. That chunk is therefore included, and the count stands still afterwards.
  if (!tls_proceeded_)
    bytes_before_tls_ = raw_.size();
  parser_.Parse(bytes, len);
  // Stanza runs inside Parse, so it only asks for the reset. It is done here, once the parser has
  // returned, and prepares for the new stream that follows starttls and a successful auth.
  if (reset_pending_) {
    reset_pending_ = false;
    parser_.Reset();
  }
}

std::string ScriptedServer::TakeOutput() {
  std::string out;
  out.swap(to_client_);
  return out;
}

void ScriptedServer::StartStream(const XmlElement& header) {
  to_client_ +=
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='" +
      options_.domain + "' version='1.0'>";
  to_client_ += "<stream:features>";
  // Without offer_tls a client at stage 0 is offered the mechanisms at once; bind comes only after
  // authentication.
  if (stage_ == 0 && options_.offer_tls) {
    to_client_ +=
        "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
        "</starttls>";
  } else if (stage_ < 2) {
    to_client_ +=
        "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism>"
        "</mechanisms>";
  } else {
    to_client_ += "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>";
    if (options_.offer_session)
      to_client_ += "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";
  }
  to_client_ += "</stream:features>";
}

void ScriptedServer::Stanza(const XmlElement& stanza) {
  if (stanza.Name() == QN_TLS_STARTTLS) {
    to_client_ += "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    tls_proceeded_ = true;
    stage_ = 1;
    reset_pending_ = true;
    return;
  }
  if (stanza.Name() == QN_SASL_AUTH) {
    std::string decoded;
    rtc::Base64::Decode(stanza.BodyText(), &decoded);
    // The decoded text is NUL, user, NUL, password; the search starts at 1 to skip the first NUL.
    // For user bob the second NUL is at 4, so the user is substr(1, 3) and the password starts at
    // 5. Without a second NUL the password is empty.
    size_t second = decoded.find('\0', 1);
    std::string user = decoded.substr(1, second - 1);
    std::string pass =
        second == std::string::npos ? "" : decoded.substr(second + 1);
    // Only the password is compared; the user name is remembered for the address that bind
    // returns.
    if (pass == options_.password) {
      user_ = user;
      to_client_ += "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
      stage_ = 2;
      reset_pending_ = true;
    } else {
      to_client_ +=
          "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
          "<not-authorized/></failure>";
    }
    return;
  }
  if (stanza.Name() == QN_IQ && stanza.FirstNamed(QN_BIND_BIND)) {
    std::string resource = stanza.FirstNamed(QN_BIND_BIND)
                               ->TextNamed(QN_BIND_RESOURCE);
    if (resource.empty())
      resource = "generated";
    to_client_ += "<iq type='result' id='" + stanza.Attr(QN_ID) +
                  "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
                  user_ + "@" + options_.domain + "/" + resource +
                  "</jid></bind></iq>";
    return;
  }
  if (stanza.Name() == QN_IQ && stanza.FirstNamed(QN_SESSION_SESSION)) {
    to_client_ += "<iq type='result' id='" + stanza.Attr(QN_ID) + "'/>";
    return;
  }
  // A copy, because the test reads it long after this callback has returned.
  stanzas_.emplace_back(new XmlElement(stanza));
}

}  // namespace buzz
