/*
 * Plays both ends of an XMPP session: what the client writes goes straight to the scripted server,
 * while the server's answers wait until Flush() hands them over through the socket's signals.
 * Run() alternates between the client's tasks and Flush() until neither has work left, and
 * Inject() queues a server stanza and enters the same loop. The socket's destructor sets
 * socket_gone_, which the loop checks before it uses the socket pointer.
 */
#include "tests/kit/xmpp/xmpptestclient.h"

#include <string.h>

#include <algorithm>

namespace buzz {

bool FakeSocket::Connect(const std::string& host, int port) {
  if (connect_fails) {
    error_ = 111;  // ECONNREFUSED
    return false;
  }
  state_ = STATE_CONNECTING;
  connect_pending_ = true;
  return true;
}

bool FakeSocket::Read(char* data, size_t len, size_t* len_read) {
  size_t n = std::min(len, inbound_.size());
  memcpy(data, inbound_.data(), n);
  // What does not fit in len stays queued: with 10 bytes waiting and len 4, the next call starts
  // at the fifth byte.
  inbound_.erase(0, n);
  *len_read = n;
  return n > 0;
}

bool FakeSocket::Write(const char* data, size_t len) {
  if (state_ != STATE_OPEN && state_ != STATE_TLS_OPEN)
    return false;
  server_->FromClient(data, len);
  return true;
}

bool FakeSocket::Close() {
  ++closes;
  state_ = STATE_CLOSED;
  return true;
}

bool FakeSocket::StartTls(const std::string& host_name) {
  tls_host_name = host_name;
  state_ = STATE_TLS_CONNECTING;
  tls_pending_ = true;
  return true;
}

void FakeSocket::ServerClose() {
  state_ = STATE_CLOSED;
  SignalClosed();
}

void FakeSocket::Flush() {
  for (int round = 0; round < 1000; ++round) {
    if (connect_pending_) {
      connect_pending_ = false;
      state_ = STATE_OPEN;
      SignalConnected();
      continue;
    }
    if (tls_pending_) {
      // Cleared before the signal, so that a request made by a handler is kept for the next round.
      tls_pending_ = false;
      if (tls_fails) {
        state_ = STATE_CLOSED;
        error_ = 1;
        SignalError();
      } else {
        state_ = STATE_TLS_OPEN;
        SignalSSLConnected();
      }
      continue;
    }
    if (state_ == STATE_CLOSED)
      return;
    std::string out = server_->TakeOutput();
    if (out.empty())
      return;
    inbound_ += out;
    SignalRead();
  }
}

XmppTestClient::XmppTestClient(bool login,
                               const ScriptedServer::Options& options)
    : server_(options) {
  client_ = new XmppClient(this);
  socket_ = new FakeSocket(&server_, &socket_gone_);
  client_->SignalStateChange.connect(this, &XmppTestClient::OnState);
  client_->SignalForcedOffline.connect(this, &XmppTestClient::OnForced);
  XmppClientSettings settings;
  settings.set_user("alice");
  settings.set_host(options.domain);
  settings.set_pass("secret");
  settings.set_resource("prc");
  client_->Connect(settings, socket_);
  if (login) {
    client_->Start();
    Run();
  }
}

// The tasks go while the members still exist, because the socket's destructor writes to
// socket_gone_.
XmppTestClient::~XmppTestClient() { DeleteAllTasks(); }

void XmppTestClient::WakeTasks() {
  // Like a posted wake-up: the tasks run later, never inside the caller.
  wake_pending_ = true;
}

void XmppTestClient::Run() {
  if (in_run_)
    return;
  in_run_ = true;
  for (int i = 0; i < 1000; ++i) {
    // Cleared before the tasks run, so a wake-up from a task or from a socket signal survives
    // until the check below and brings another round.
    wake_pending_ = false;
    RunTasks();
    if (!socket_gone_)
      socket_->Flush();
    if (!wake_pending_ && (socket_gone_ || !server_.has_output()))
      break;
  }
  in_run_ = false;
}

void XmppTestClient::Inject(const std::string& xml) {
  server_.Send(xml);
  Run();
}

}  // namespace buzz
