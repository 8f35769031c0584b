/*
 * Runs one XMPP session as a task and ties a socket to the protocol engine. Connect only stores
 * the settings and wires the socket's signals; the first task step, ProcessStart, opens the
 * connection, so Connect has to come before it. From then on socket signals feed the engine
 * through Private, and the engine's output and state changes come back through the same object to
 * the socket and to the client's signals. ProcessResponse keeps the task blocked until the engine
 * is closed and then ends it.
 */
#include "kit/xmpp/xmppclient.h"

#include "kit/base/logging.h"
#include "kit/base/thread.h"
#include "kit/base/timeutils.h"
#include "kit/xmpp/xmppengineimpl.h"

namespace buzz {

class XmppClient::Private : public XmppOutputHandler,
                            public XmppSessionHandler,
                            public rtc::MessageHandler,
                            public sigslot::has_slots<> {
 public:
  explicit Private(XmppClient* client) : client_(client) {
    engine_.SetOutputHandler(this);
    engine_.SetSessionHandler(this);
  }
  ~Private() override {
    // A deadline may still be queued with this object as its handler, and the engine holds two raw
    // pointers to it. All are withdrawn before the members are destroyed.
    ClearPendingMessages();
    engine_.SetSessionHandler(nullptr);
    engine_.SetOutputHandler(nullptr);
  }

  // XmppOutputHandler.
  void WriteOutput(const char* bytes, size_t len) override {
    // Logged even when there is no socket, in which case the bytes go nowhere else.
    client_->SignalLogOutput(bytes, static_cast<int>(len));
    if (socket_)
      socket_->Write(bytes, len);
  }
  void StartTls(const std::string& domain) override {
    if (socket_)
      socket_->StartTls(domain);
  }
  void CloseConnection() override {
    if (socket_)
      socket_->Close();
  }

  // XmppSessionHandler.
  void OnStateChange(int state) override { Report(state); }
  void OnForcedOffline() override { client_->SignalForcedOffline(); }

  // Reports |state| once; STATE_CLOSED only once per session.
  void Report(int state) {
    // Once closed has been reported nothing more goes out, whatever the engine says later.
    if (state == reported_ || closed_reported_)
      return;
    // Set before the signal, so that a slot which causes another report is compared with the new
    // state.
    reported_ = state;
    if (state == XmppEngine::STATE_CLOSED)
      closed_reported_ = true;
    // Open and closed both settle the login, so the deadline is withdrawn before listeners hear of
    // it.
    bool login_over = state == XmppEngine::STATE_OPEN ||
                      state == XmppEngine::STATE_CLOSED;
    if (login_over && deadline_queue_)
      deadline_queue_->Clear(this);
    // A count and not a flag, because a slot may trigger a nested report. While it is above zero
    // ProcessResponse does not end the task, which keeps the client from being finished underneath
    // its own signal.
    ++delivering_;
    client_->SignalStateChange(static_cast<XmppEngine::State>(state));
    --delivering_;
    if (state == XmppEngine::STATE_CLOSED)
      client_->Wake();
  }

  // The login's deadline.
  void StartDeadline(int timeout_ms) {
    // Remembered so that Report clears the message from the queue it was posted to. A timeout of
    // zero or less sets no deadline.
    deadline_queue_ = rtc::Thread::Current();
    if (timeout_ms > 0 && deadline_queue_)
      deadline_queue_->PostDelayed(timeout_ms, this);
  }
  void OnMessage(rtc::Message* msg) override {
    delete msg->pdata;
    const int state = engine_.GetState();
    // The log line is only for a login still undecided.
    if (socket_ && state != XmppEngine::STATE_OPEN && state != XmppEngine::STATE_CLOSED)
      LOG(LS_WARNING) << "XMPP login deadline passed: " << socket_->Describe();
    engine_.LoginTimedOut();
  }

  // Socket signals.
  void OnConnected() { engine_.Connect(); }
  void OnSSLConnected() { engine_.TlsStarted(); }
  void OnRead() {
    char buf[4096];
    size_t n = 0;
    // Socket and state are checked again on each round, because handling the input can close the
    // session. If 10000 bytes wait and each read fills the buffer, the rounds take 4096, 4096 and
    // 1808 bytes.
    while (socket_ && engine_.GetState() != XmppEngine::STATE_CLOSED &&
           socket_->Read(buf, sizeof(buf), &n) && n > 0) {
      // Logged before the engine acts, so the log shows input ahead of the replies it causes.
      client_->SignalLogInput(buf, static_cast<int>(n));
      engine_.HandleInput(buf, n);
    }
  }
  void OnClosed() { engine_.ConnectionClosed(socket_ ? socket_->GetError() : 0); }

  XmppClient* client_;
  XmppEngineImpl engine_;
  std::unique_ptr<AsyncSocket> socket_;
  XmppClientSettings settings_;
  int reported_ = XmppEngine::STATE_NONE;
  bool closed_reported_ = false;
  int delivering_ = 0;
  rtc::MessageQueue* deadline_queue_ = nullptr;
};

XmppClient::XmppClient(rtc::TaskParent* parent)
    : XmppTaskParentInterface(parent), d_(new Private(this)) {}

XmppClient::~XmppClient() {
  // Tasks under the client are gone by now (the runner deletes the newest
  // first); the socket goes before the engine so that it calls nothing.
  d_->socket_.reset();
}

XmppEngine::Result XmppClient::Connect(const XmppClientSettings& settings,
                                       AsyncSocket* socket) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  // One client serves one connection. On BADSTATE the socket is not taken over and stays with the
  // caller.
  if (d_->socket_ || !socket)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  d_->settings_ = settings;
  d_->socket_.reset(socket);
  socket->SignalConnected.connect(d_.get(), &Private::OnConnected);
  socket->SignalSSLConnected.connect(d_.get(), &Private::OnSSLConnected);
  socket->SignalRead.connect(d_.get(), &Private::OnRead);
  socket->SignalClosed.connect(d_.get(), &Private::OnClosed);
  // Errors and plain closes share a slot; the socket's error code is passed on to the engine.
  socket->SignalError.connect(d_.get(), &Private::OnClosed);
  // The user's address carries no resource; the wanted one is handed over separately below.
  d_->engine_.SetUser(Jid(settings.user(), settings.host(), std::string()));
  d_->engine_.SetPassword(settings.pass());
  d_->engine_.SetRequestedResource(settings.resource());
  d_->engine_.SetTlsServerName(settings.tls_server_name());
  return XmppEngine::XMPP_RETURN_OK;
}

int XmppClient::ProcessStart() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  // The task was started without a successful Connect. The engine is told that the connection is
  // closed, and ProcessResponse does the rest.
  if (!d_->socket_) {
    d_->engine_.ConnectionClosed(0);
    return STATE_RESPONSE;
  }
  d_->Report(XmppEngine::STATE_START);
  const XmppClientSettings& s = d_->settings_;
  d_->StartDeadline(s.login_timeout_ms());
  // An explicit server overrides the host, which otherwise serves as both the account's domain and
  // the address to dial.
  std::string server = s.server().empty() ? s.host() : s.server();
  if (!d_->socket_->Connect(server, s.port()))
    d_->engine_.ConnectionClosed(d_->socket_->GetError());
  return STATE_RESPONSE;
}

int XmppClient::ProcessResponse() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  // Runs again whenever the task is woken; Report wakes it after announcing the closed state.
  if (d_->delivering_ > 0 ||
      d_->engine_.GetState() != XmppEngine::STATE_CLOSED)
    return STATE_BLOCKED;
  LOG(LS_VERBOSE) << "XmppClient::ProcessResponse return STATE_DONE";
  // Covers an engine that closed without its state change passing through Report.
  if (!d_->closed_reported_)
    d_->Report(XmppEngine::STATE_CLOSED);
  return STATE_DONE;
}

void XmppClient::Stop() {
  // Ended from outside (the runner is going away): close without reports.
  if (d_->engine_.GetState() != XmppEngine::STATE_CLOSED) {
    // Detached first, so that the state change from Disconnect does not reach the client's
    // listeners. The output handler stays, and closing bytes can still be written.
    d_->engine_.SetSessionHandler(nullptr);
    d_->engine_.Disconnect();
  }
}

XmppEngine::Result XmppClient::Disconnect() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!d_->socket_)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  // If the engine announces the close during this call, the Report below does nothing, because the
  // closed state goes out only once.
  XmppEngine::Result result = d_->engine_.Disconnect();
  // A session closed before its engine started reports here.
  d_->Report(XmppEngine::STATE_CLOSED);
  return result;
}

XmppEngine::State XmppClient::GetState() const {
  // The engine stays at STATE_NONE until the socket connects. During that time the client answers
  // STATE_START, which it has already reported itself.
  if (d_->reported_ == XmppEngine::STATE_START &&
      d_->engine_.GetState() == XmppEngine::STATE_NONE)
    return XmppEngine::STATE_START;
  return d_->engine_.GetState();
}

XmppEngine::Error XmppClient::GetError(int* subcode) const {
  return d_->engine_.GetError(subcode);
}

const XmlElement* XmppClient::GetStreamError() const {
  return d_->engine_.GetStreamError();
}

const Jid& XmppClient::jid() const {
  // The full address is used once the engine has a valid one; before that, the address set in
  // Connect is returned. The reference points into the engine, so copy it to keep it beyond the
  // client.
  if (d_->engine_.FullJid().IsValid())
    return d_->engine_.FullJid();
  return d_->engine_.GetUser();
}

std::string XmppClient::NextId() { return d_->engine_.NextId(); }

XmppEngine::Result XmppClient::SendStanza(const XmlElement* stanza) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  return d_->engine_.SendStanza(stanza);
}

XmppEngine::Result XmppClient::SendRaw(const std::string& text) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  return d_->engine_.SendRaw(text);
}

XmppEngine::Result XmppClient::SendStanzaError(const XmlElement* original,
                                               const QName& condition,
                                               const std::string& type) {
  return d_->engine_.SendStanzaError(original, condition, type);
}

// Registers a stanza handler with the engine at the given level. Despite the name, no task is
// started here.
XmppEngine::Result XmppClient::AddXmppTask(XmppStanzaHandler* task,
                                           XmppEngine::HandlerLevel level) {
  return d_->engine_.AddStanzaHandler(task, level);
}

XmppEngine::Result XmppClient::RemoveXmppTask(XmppStanzaHandler* task) {
  return d_->engine_.RemoveStanzaHandler(task);
}

// Borrowed: the engine is part of the client and ends with it.
XmppEngine* XmppClient::engine() { return &d_->engine_; }

}  // namespace buzz
