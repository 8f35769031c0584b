#ifndef KIT_XMPP_XMPPPUMP_H_
#define KIT_XMPP_XMPPPUMP_H_

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/base/threadchecker.h"
#include "kit/xmpp/taskrunner.h"
#include "kit/xmpp/xmppclient.h"

namespace buzz {

// Runs one XMPP session's tasks on an rtc thread (the signalling thread): it
// owns the XmppClient and everything under it. Created, used and deleted on
// that thread; deleting it ends the session at once, without state reports
// (never from inside one of its client's signals).
class XmppPump : public rtc::MessageHandler,
                 public rtc::TaskRunner,
                 public sigslot::has_slots<> {
 public:
  // |thread|: where the tasks run; the current thread when null.
  explicit XmppPump(rtc::Thread* thread = nullptr);
  ~XmppPump() override;

  // The session's client, or null once its session has ended (the client is
  // then deleted with its tasks).
  XmppClient* client() { return client_; }

  // Logs in over |socket| (taken).
  void DoLogin(const XmppClientSettings& settings, AsyncSocket* socket);
  void DoDisconnect();
  XmppEngine::Result SendStanza(const XmlElement* stanza);

  void WakeTasks() override;
  void OnMessage(rtc::Message* msg) override;

 private:
  void OnStateChange(XmppEngine::State state);

  rtc::ThreadChecker thread_checker_;
  rtc::Thread* thread_;
  XmppClient* client_;
  bool wake_posted_ = false;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPPUMP_H_
