// Feeds the XMPP engine, logged in and in a room, with arbitrary server bytes
// cut into arbitrary chunks; and checks that every element the parser accepts
// is written back as XML that parses to the same text.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kit/xmpp/chatroommodule.h"
#include "kit/xmpp/xmppengineimpl.h"

namespace {

// Plays three handler roles at once. The chatroom callbacks turn the presence and members they get
// into strings, so the parsed objects are really read and not just passed along.
class Sink : public buzz::XmppOutputHandler,
             public buzz::XmppSessionHandler,
             public buzz::XmppChatroomHandler {
 public:
  explicit Sink(buzz::XmppEngineImpl* engine) : engine_(engine) {}
  // Output is dropped, so nothing answers the engine: the server's side is only the scripted text
  // and the fuzz input.
  void WriteOutput(const char*, size_t) override {}
  void StartTls(const std::string&) override { tls_ = true; }
  void CloseConnection() override {}
  void OnStateChange(int) override {}
  void OnForcedOffline() override {}
  void ChatroomEnteredStatus(buzz::XmppChatroomModule*,
                             const buzz::XmlElement* presence,
                             buzz::XmppChatroomEnteredStatus) override {
    // Str() walks the whole element; its text is not needed. A null presence is skipped.
    if (presence)
      presence->Str();
  }
  void ChatroomExitedStatus(buzz::XmppChatroomModule*,
                            buzz::XmppChatroomExitedStatus) override {}
  void MemberEntered(buzz::XmppChatroomModule*,
                     const buzz::XmppChatroomMember* m) override {
    m->member_jid().Str();
  }
  void MemberExited(buzz::XmppChatroomModule*,
                    const buzz::XmppChatroomMember* m) override {
    m->name();
  }
  void MemberChanged(buzz::XmppChatroomModule*,
                     const buzz::XmppChatroomMember*) override {}
  void MessageReceived(buzz::XmppChatroomModule* room, const std::string&,
                       const std::string&, const std::string& body) override {
    // Echoing the body sends text chosen by the input through the outgoing message path as well.
    room->SendGroupchatMessage(body);
  }
  bool tls_ = false;

 private:
  buzz::XmppEngineImpl* engine_;
};

void Feed(buzz::XmppEngineImpl* engine, const std::string& text) {
  engine->HandleInput(text.data(), text.size());
}

// The stream element stays open because stanzas are its children. It is sent three times, since
// XMPP begins a new stream after TLS and again after authentication.
const char kHeader[] =
    "<stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='velmar.test' "
    "version='1.0'>";

// Input that does not parse is ignored. The first written form is the reference, not the input,
// because one element has several spellings, such as <a></a> and <a/>.
void CheckRoundTrip(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<buzz::XmlElement> element = buzz::XmlElement::ForStr(text);
  if (!element)
    return;
  std::string written = element->Str();
  std::unique_ptr<buzz::XmlElement> again = buzz::XmlElement::ForStr(written);
  if (!again || again->Str() != written)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRoundTrip(data, size);

  buzz::XmppEngineImpl engine;
  Sink sink(&engine);
  engine.SetOutputHandler(&sink);
  engine.SetSessionHandler(&sink);
  engine.SetUser(buzz::Jid("alice@velmar.test"));
  engine.SetPassword("secret");
  engine.SetRequestedResource("prc");
  engine.Connect();
  Feed(&engine, std::string(kHeader) +
                    "<stream:features><starttls "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
                    "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  // No real TLS runs here; the engine is simply told that it has started, once the proceed element
  // has been fed.
  engine.TlsStarted();
  Feed(&engine, std::string(kHeader) +
                    "<stream:features><mechanisms "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN"
                    "</mechanism></mechanisms></stream:features>"
                    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  // The iq is the reply to the engine's bind request, so its id has to match that request.
  Feed(&engine, std::string(kHeader) +
                    "<stream:features><bind "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                    "</stream:features><iq type='result' id='1'><bind "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>"
                    "alice@velmar.test/prc</jid></bind></iq>");
  // The login script does not depend on the input. Any other state means script and engine
  // disagree, and the loop below would test nothing.
  if (engine.GetState() != buzz::XmppEngine::STATE_OPEN)
    abort();

  buzz::XmppChatroomModule room;
  room.set_chatroom_handler(&sink);
  room.set_chatroom_jid(buzz::Jid("room@conference.velmar.test"));
  room.set_nickname("alice");
  room.RegisterEngine(&engine);
  room.RequestEnterChatroom("", "", "");

  // Chunks: one length byte, then that many bytes.
  size_t i = 0;
  // The bytes 02 41 42 05 43 give the chunks "AB" and "C": the second length, 5, is cut to the one
  // byte left. A zero length byte makes an empty call.
  while (i < size && engine.GetState() == buzz::XmppEngine::STATE_OPEN) {
    size_t len = data[i++];
    if (len > size - i)
      len = size - i;
    engine.HandleInput(reinterpret_cast<const char*>(data + i), len);
    i += len;
  }
  // The room is detached while the engine still exists.
  room.UnregisterEngine();
  return 0;
}
