#ifndef KIT_XMPP_XMPPCLIENT_H_
#define KIT_XMPP_XMPPCLIENT_H_

#include <memory>
#include <string>

#include "kit/base/sigslot.h"
#include "kit/base/threadchecker.h"
#include "kit/xmpp/asyncsocket.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmppclientsettings.h"
#include "kit/xmpp/xmppengine.h"
#include "kit/xmpp/xmpptask.h"

namespace buzz {

// The XMPP client: the engine over a socket, as a task under a task runner
// (the XMPP pump). It is the parent of the session's XMPP tasks, which end
// with it. Everything runs on the runner's thread (the signalling thread),
// and every signal fires there.
//
// State reports: SignalStateChange reports each state once as it is entered
// (STATE_START, STATE_OPENING, STATE_OPEN) and STATE_CLOSED exactly once per
// session, however the session ends: a server close, a socket error, a
// refused login, a login that overran its time (XmppClientSettings::
// login_timeout_ms, on rtc::TimeMillis(), posted to the rtc thread that runs
// the client) or Disconnect. Deleting the client (with its runner) reports
// nothing.
class XmppClient : public XmppTaskParentInterface, public sigslot::has_slots<> {
 public:
  explicit XmppClient(rtc::TaskParent* parent);
  ~XmppClient() override;

  // Takes |socket| and logs in once the task runs. Call before Start().
  XmppEngine::Result Connect(const XmppClientSettings& settings,
                             AsyncSocket* socket);
  XmppEngine::Result Disconnect();

  XmppEngine::State GetState() const;
  XmppEngine::Error GetError(int* subcode) const;
  const XmlElement* GetStreamError() const;
  // The bound full JID once logged in; the user's bare JID before.
  const Jid& jid() const;
  std::string NextId();

  XmppEngine::Result SendStanza(const XmlElement* stanza);
  XmppEngine::Result SendRaw(const std::string& text);
  XmppEngine::Result SendStanzaError(const XmlElement* original,
                                     const QName& condition,
                                     const std::string& type);
  XmppEngine::Result AddXmppTask(XmppStanzaHandler* task,
                                 XmppEngine::HandlerLevel level);
  XmppEngine::Result RemoveXmppTask(XmppStanzaHandler* task);
  // The engine, for modules that register their own stanza handlers.
  XmppEngine* engine();

  XmppClient* GetClient() override { return this; }

  sigslot::signal1<XmppEngine::State> SignalStateChange;
  // Every byte received and sent, as it crosses the socket (for the traffic
  // log; sent bytes include the authentication element).
  sigslot::signal2<const char*, int> SignalLogInput;
  sigslot::signal2<const char*, int> SignalLogOutput;
  // The server forced this account offline (it logged in elsewhere).
  sigslot::signal0<> SignalForcedOffline;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  void Stop() override;

 private:
  class Private;
  friend class Private;
  std::unique_ptr<Private> d_;
  rtc::ThreadChecker thread_checker_;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPCLIENT_H_
