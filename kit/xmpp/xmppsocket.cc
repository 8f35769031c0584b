/*
 * Carries the XMPP byte stream over a TLS-capable TCP socket and turns that socket's events into
 * state changes and signals for the client. Outgoing bytes pass through buffer_: Write appends,
 * Flush sends what the socket takes, and a later write event resumes the rest. The path to
 * encryption runs from Connect through OnConnectEvent and StartTls to OnTlsConnected; state_
 * records each step and decides whether Write accepts data and whether Flush may send.
 */
#include "kit/xmpp/xmppsocket.h"

#include <errno.h>

#include "kit/base/asynctcpsocket.h"
#include "kit/base/logging.h"

namespace buzz {

XmppSocket::XmppSocket(const rtc::TlsConfig& config) : config_(config) {}

XmppSocket::~XmppSocket() {
  if (socket_)
    socket_->Close();
}

bool XmppSocket::Connect(const std::string& host, int port) {
  // One object makes one attempt: nothing clears socket_ again, so a second Connect fails even
  // after Close or a failed first try.
  if (socket_)
    return false;
  socket_.reset(new rtc::TlsSocket(new rtc::AsyncTcpSocket(), config_));
  socket_->SignalConnectEvent.connect(this, &XmppSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &XmppSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &XmppSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &XmppSocket::OnCloseEvent);
  socket_->SignalTlsConnected.connect(this, &XmppSocket::OnTlsConnected);
  if (socket_->Connect(rtc::SocketAddress(host, port)) != 0) {
    error_ = socket_->GetError();
    return false;
  }
  state_ = STATE_CONNECTING;
  return true;
}

bool XmppSocket::Read(char* data, size_t len, size_t* len_read) {
  *len_read = 0;
  if (!socket_)
    return false;
  int n = socket_->Recv(data, len);
  if (n <= 0)
    return false;
  *len_read = static_cast<size_t>(n);
  return true;
}

bool XmppSocket::Write(const char* data, size_t len) {
  if (state_ != STATE_OPEN && state_ != STATE_TLS_CONNECTING &&
      state_ != STATE_TLS_OPEN)
    return false;
  // True means accepted, not sent. Appending first keeps the byte order when earlier bytes still
  // wait.
  buffer_.append(data, len);
  Flush();
  return true;
}

void XmppSocket::Flush() {
  // Nothing leaves while the handshake runs: the peer is not verified yet.
  if (!socket_ || state_ == STATE_TLS_CONNECTING)
    return;
  while (!buffer_.empty()) {
    int n = socket_->Send(buffer_.data(), buffer_.size());
    if (n <= 0)
      return;  // EWOULDBLOCK: SignalWriteEvent follows; errors close
    // A partial send keeps its tail: with 10 bytes waiting and 4 taken, the next round offers the
    // other 6.
    buffer_.erase(0, static_cast<size_t>(n));
  }
}

bool XmppSocket::Close() {
  if (socket_)
    socket_->Close();
  state_ = STATE_CLOSED;
  buffer_.clear();
  return true;
}

bool XmppSocket::StartTls(const std::string& host_name) {
  if (!socket_ || state_ != STATE_OPEN)
    return false;
  // What was written in clear has gone already; keep nothing for TLS.
  buffer_.clear();
  // Set before the call, so that a Flush from here on holds its bytes until OnTlsConnected.
  state_ = STATE_TLS_CONNECTING;
  if (socket_->StartTLS(host_name) != 0) {
    error_ = socket_->GetError();
    LOG(LS_WARNING) << "TLS could not start: " << socket_->error_text();
    state_ = STATE_CLOSED;
    socket_->Close();
    SignalError();
    return false;
  }
  return true;
}

std::string XmppSocket::Describe() {
  std::string text = "xmpp socket state " + std::to_string(state_) + ", " +
                     std::to_string(buffer_.size()) + " bytes waiting";
  return socket_ ? text + "; " + socket_->Describe() : text;
}

void XmppSocket::OnConnectEvent(rtc::AsyncSocket*) {
  state_ = STATE_OPEN;
  SignalConnected();
}

void XmppSocket::OnReadEvent(rtc::AsyncSocket*) { SignalRead(); }

void XmppSocket::OnWriteEvent(rtc::AsyncSocket*) { Flush(); }

void XmppSocket::OnTlsConnected(rtc::TlsSocket*) {
  // Flush would return at once in the old state; the held bytes leave before listeners hear of
  // TLS.
  state_ = STATE_TLS_OPEN;
  Flush();
  SignalSSLConnected();
}

void XmppSocket::OnCloseEvent(rtc::AsyncSocket*, int error) {
  if (state_ == STATE_TLS_CONNECTING) {
    LOG(LS_WARNING) << "TLS refused the server: " << socket_->error_text();
    // A handshake cut off without an error code still has to show as a failure in GetError.
    if (error == 0)
      error = EPROTO;
  }
  error_ = error;
  state_ = STATE_CLOSED;
  buffer_.clear();
  SignalClosed();
}

}  // namespace buzz
