/*
 * Runs a TLS client between an application and an inner socket, with OpenSSL working on memory
 * buffers so that it never touches the network itself. Incoming bytes pass through PullFromSocket
 * into the read BIO and leave decrypted in Recv; outgoing ones pass through SSL_write into the
 * write BIO, and FlushToSocket carries them by way of pending_out_ to the socket. tls_state_
 * decides how data calls and socket events are treated. A signal's handler may delete the object,
 * so firing one is either the last step or followed by a check of alive_.
 */
#include "kit/base/tlssocket.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "kit/base/logging.h"

namespace rtc {

namespace {

// Encrypted bytes the socket may hold back before Send refuses more.
const size_t kMaxPendingOut = 256 * 1024;

// Takes the oldest entry of OpenSSL's per-thread error queue and drops the rest, so that a later
// failure does not report a leftover.
std::string OpenSslErrorText() {
  unsigned long err = ERR_get_error();
  ERR_clear_error();
  if (err == 0) return "TLS handshake failed";
  char buf[256];
  ERR_error_string_n(err, buf, sizeof(buf));
  return buf;
}

// The system's CAs, read once per process (reading them costs more than a
// handshake) and then only shared.
X509_STORE* SystemStore() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    if (X509_STORE_set_default_paths(s) != 1)
      LOG(LS_WARNING) << "The system CA store cannot be read: " << OpenSslErrorText();
    return s;
  }();
  return store;
}

}  // namespace

TlsSocket::TlsSocket(AsyncSocket* socket, const TlsConfig& config)
    : socket_(socket), config_(config) {
  socket_->SignalConnectEvent.connect(this, &TlsSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &TlsSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &TlsSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &TlsSocket::OnCloseEvent);
}

TlsSocket::~TlsSocket() {
  // Code further up the stack may hold a copy of this flag while a signal handler deletes the
  // socket; clearing it tells that code to touch no member.
  alive_->SetNotAlive();
  FreeSsl();
}

void TlsSocket::FreeSsl() {
  if (ssl_) SSL_free(ssl_);  // frees both memory BIOs
  if (ctx_) SSL_CTX_free(ctx_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  pending_out_.clear();
}

void TlsSocket::PreloadSystemCas() { SystemStore(); }

int TlsSocket::Connect(const SocketAddress& addr) {
  error_ = 0;
  return socket_->Connect(addr);
}

int TlsSocket::StartTLS(const std::string& host_name) {
  if (tls_state_ != TLS_NONE) {
    error_ = EALREADY;
    return -1;
  }
  if (socket_->GetState() != CS_CONNECTED) {
    error_ = ENOTCONN;
    return -1;
  }
  if (host_name.empty()) {
    // Nothing to check the certificate against: refuse rather than trust.
    error_ = EINVAL;
    return -1;
  }
  error_ = 0;
  verify_result_ = X509_V_OK;
  error_text_.clear();
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) {
    error_ = EPROTO;
    error_text_ = OpenSslErrorText();
    return -1;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // The shared store serves as it is only when nothing is to be added. With an extra CA the
  // context's own store is filled instead, because adding to the shared one would make other
  // connections trust that CA too.
  if (config_.use_system_cas && config_.extra_ca_file.empty()) {
    SSL_CTX_set1_cert_store(ctx_, SystemStore());
  } else {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
    if (config_.use_system_cas) {
      STACK_OF(X509)* system = X509_STORE_get1_all_certs(SystemStore());
      for (int i = 0; i < sk_X509_num(system); ++i) X509_STORE_add_cert(store, sk_X509_value(system, i));
      sk_X509_pop_free(system, X509_free);
    }
    if (!config_.extra_ca_file.empty() &&
        X509_STORE_load_file(store, config_.extra_ca_file.c_str()) != 1) {
      // Certificates of that CA will be refused; the system store still counts.
      LOG(LS_ERROR) << "The CA file " << config_.extra_ca_file
                    << " cannot be read: " << OpenSslErrorText();
    }
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_);
  if (!ssl_) {
    error_ = EPROTO;
    error_text_ = OpenSslErrorText();
    FreeSsl();
    return -1;
  }
  SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(ssl_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IP literal is only checked, not sent, as SNI carries DNS names; a DNS name is both checked
  // and sent.
  SocketAddress literal(host_name, 0);
  bool names_set;
  if (literal.family() != AF_UNSPEC) {
    names_set = X509_VERIFY_PARAM_set1_ip_asc(param, literal.IPAsString().c_str()) == 1;
  } else {
    names_set = SSL_set1_host(ssl_, host_name.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl_, host_name.c_str()) == 1;
  }
  if (!names_set) {
    error_ = EINVAL;
    error_text_ = "bad host name for TLS: " + host_name;
    FreeSsl();
    return -1;
  }
  tls_state_ = TLS_CONNECTING;
  int rc = SSL_do_handshake(ssl_);  // writes the client hello
  // The read BIO is still empty, so a good start ends with OpenSSL asking for more input; any
  // other result is a failure.
  int err = SSL_get_error(ssl_, rc);
  if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || !FlushToSocket()) {
    error_ = EPROTO;
    error_text_ = OpenSslErrorText();
    tls_state_ = TLS_NONE;
    FreeSsl();
    return -1;
  }
  return 0;
}

void TlsSocket::ContinueHandshake() {
  int rc = SSL_do_handshake(ssl_);
  // Flushed before rc is looked at, because either outcome can leave bytes to send: the client's
  // last handshake message on success, an alert on failure.
  bool flushed = FlushToSocket();
  if (rc == 1) {
    verify_result_ = SSL_get_verify_result(ssl_);
    if (!flushed) {
      FailTls("connection lost during the TLS handshake");
      return;
    }
    // OpenSSL reports X509_V_OK also when the peer sent no certificate, so its presence is tested
    // separately.
    if (verify_result_ != X509_V_OK || !SSL_get0_peer_certificate(ssl_)) {
      FailTls("peer certificate not verified");
      return;
    }
    tls_state_ = TLS_CONNECTED;
    // The handler may delete this object or call Close, which frees ssl_. The copied flag outlives
    // the object, and both cases are tested before ssl_ is used again.
    std::shared_ptr<SafetyFlag> alive = alive_;
    SignalTlsConnected(this);
    if (!alive->alive() || tls_state_ != TLS_CONNECTED) return;
    // Records that arrived together with the end of the handshake.
    if (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0)
      SignalReadEvent(this);
    return;
  }
  int err = SSL_get_error(ssl_, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    if (!flushed) FailTls("connection lost during the TLS handshake");
    return;
  }
  verify_result_ = SSL_get_verify_result(ssl_);
  if (verify_result_ != X509_V_OK) {
    ERR_clear_error();
    FailTls(std::string("peer certificate refused: ") +
            X509_verify_cert_error_string(verify_result_));
  } else {
    FailTls(OpenSslErrorText());
  }
}

// Drains the socket into the read BIO. Running dry returns true; end of stream and any error other
// than EWOULDBLOCK both return false, so callers cannot tell those two apart.
bool TlsSocket::PullFromSocket() {
  char buf[16384];
  for (;;) {
    int n = socket_->Recv(buf, sizeof(buf));
    if (n > 0) {
      BIO_write(SSL_get_rbio(ssl_), buf, n);
      continue;
    }
    if (n == 0) return false;
    return socket_->GetError() == EWOULDBLOCK;
  }
}

// True does not mean that everything went out: with 20000 bytes pending and a socket that takes
// 15000 and then would block, 5000 stay in pending_out_ for the next call. New output is appended
// behind them, as TLS records must arrive in order.
bool TlsSocket::FlushToSocket() {
  BIO* wbio = SSL_get_wbio(ssl_);
  char buf[16384];
  int n;
  while ((n = BIO_read(wbio, buf, sizeof(buf))) > 0) pending_out_.append(buf, n);
  while (!pending_out_.empty()) {
    int sent = socket_->Send(pending_out_.data(), pending_out_.size());
    if (sent < 0) return socket_->GetError() == EWOULDBLOCK;
    pending_out_.erase(0, sent);
  }
  return true;
}

TlsSocket::DataPath TlsSocket::PathForData() {
  switch (tls_state_) {
    case TLS_NONE:
      error_ = 0;
      return kClear;
    case TLS_CONNECTING:
      error_ = EWOULDBLOCK;  // nothing crosses before the peer is verified
      return kRefused;
    case TLS_FAILED:
      error_ = ENOTCONN;
      return kRefused;
    case TLS_CONNECTED:
      break;
  }
  return kTls;
}

int TlsSocket::Send(const void* data, size_t len) {
  DataPath path = PathForData();
  if (path != kTls) return path == kClear ? socket_->Send(data, len) : -1;
  // Tested before encrypting, so a refused caller can offer the same bytes again. The limit is
  // soft: at exactly 262144 pending bytes another call is still accepted, whatever its length,
  // while 262145 refuses.
  if (pending_out_.size() > kMaxPendingOut) {
    app_wants_write_ = true;
    error_ = EWOULDBLOCK;
    return -1;
  }
  if (len == 0) return 0;
  int n = SSL_write(ssl_, data, static_cast<int>(len));
  if (n <= 0) {
    error_ = EPROTO;
    error_text_ = OpenSslErrorText();
    return -1;
  }
  if (!FlushToSocket()) {
    error_ = socket_->GetError();
    return -1;
  }
  return n;
}

int TlsSocket::Recv(void* data, size_t len) {
  DataPath path = PathForData();
  if (path != kTls) return path == kClear ? socket_->Recv(data, len) : -1;
  BIO* rbio = SSL_get_rbio(ssl_);
  for (;;) {
    int n = SSL_read(ssl_, data, static_cast<int>(len));
    FlushToSocket();  // a read may answer the peer (key updates)
    if (n > 0) return n;
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err != SSL_ERROR_WANT_READ) {
      error_ = EPROTO;
      error_text_ = OpenSslErrorText();
      return -1;
    }
    if (peer_closed_) return 0;
    // Bytes may have arrived without an event yet; take them and read again.
    // Whatever is taken from the socket is read before this returns: no event
    // comes for bytes that the socket no longer holds (records that carry no
    // data, such as session tickets, can use up a read of their own).
    const size_t before = BIO_ctrl_pending(rbio);
    // Say the pull brings 300 bytes holding just a session ticket: the count goes from 0 to 300,
    // so the loop reads again, finds no data, pulls nothing more and leaves with EWOULDBLOCK. If
    // the stream ends here, another pass first reads what this pull brought.
    if (!PullFromSocket()) peer_closed_ = true;
    if (!peer_closed_ && BIO_ctrl_pending(rbio) == before) break;
  }
  error_ = EWOULDBLOCK;
  return -1;
}

std::string TlsSocket::Describe() const {
  std::string text = "tls state " + std::to_string(tls_state_);
  if (ssl_) {
    text += ", " + std::to_string(SSL_pending(ssl_)) + " bytes decrypted and " +
            std::to_string(BIO_ctrl_pending(SSL_get_rbio(ssl_))) + " encrypted not read";
  }
  text += ", " + std::to_string(pending_out_.size()) + " to send";
  if (peer_closed_) text += ", peer closed";
  return text + "; " + socket_->Describe();
}

int TlsSocket::Close() {
  if (ssl_ && tls_state_ == TLS_CONNECTED) {
    // Writes the close_notify alert without waiting for the peer's answer. The flush has to come
    // before FreeSsl, which discards the write BIO and pending_out_.
    SSL_shutdown(ssl_);
    FlushToSocket();
    if (!pending_out_.empty())
      LOG(LS_WARNING) << "TLS connection closed with " << pending_out_.size()
                      << " bytes not yet taken by the network";
  }
  FreeSsl();
  tls_state_ = TLS_NONE;
  app_wants_write_ = false;
  peer_closed_ = false;
  return socket_->Close();
}

void TlsSocket::OnConnectEvent(AsyncSocket*) { SignalConnectEvent(this); }

void TlsSocket::OnReadEvent(AsyncSocket*) {
  switch (tls_state_) {
    case TLS_NONE:
      SignalReadEvent(this);
      return;
    case TLS_CONNECTING:
      // An end of stream comes as the socket's close event after this, so
      // the handshake still gets what arrived before it.
      PullFromSocket();
      ContinueHandshake();
      return;
    case TLS_CONNECTED:
      // Remembered rather than reported, so that Recv hands out the buffered data first and
      // returns 0 after it.
      if (!PullFromSocket()) peer_closed_ = true;
      SignalReadEvent(this);
      return;
    case TLS_FAILED:
      return;
  }
}

void TlsSocket::OnWriteEvent(AsyncSocket*) {
  if (tls_state_ == TLS_NONE) {
    SignalWriteEvent(this);
    return;
  }
  if (tls_state_ == TLS_FAILED) return;
  if (!FlushToSocket()) return;  // the socket reports its error itself
  // During the handshake the flush above is all that is needed; the application is told to write
  // only once connected and with nothing left waiting.
  if (tls_state_ == TLS_CONNECTED && pending_out_.empty()) {
    // Everything taken so far has reached the socket.
    app_wants_write_ = false;
    SignalWriteEvent(this);
  }
}

void TlsSocket::OnCloseEvent(AsyncSocket*, int error) {
  if (tls_state_ == TLS_CONNECTING) {
    FailTls("connection closed during the TLS handshake");
    return;
  }
  if (tls_state_ == TLS_CONNECTED &&
      (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0)) {
    // Let the reader take what is still buffered before the close.
    peer_closed_ = true;
    std::shared_ptr<SafetyFlag> alive = alive_;
    SignalReadEvent(this);
    if (!alive->alive()) return;
  }
  SignalCloseEvent(this, error);
}

// The order matters: the error fields are set first so that the close handler can read them, the
// alert is flushed while ssl_ still exists, and the state is TLS_FAILED before the socket closes,
// so that read and write events are ignored from then on.
void TlsSocket::FailTls(const std::string& why) {
  error_ = EPROTO;
  error_text_ = why;
  LOG(LS_WARNING) << "TLS connection to " << socket_->GetRemoteAddress().ToString()
                  << " refused: " << why;
  if (ssl_) FlushToSocket();  // the alert, if the socket takes it
  FreeSsl();
  tls_state_ = TLS_FAILED;
  socket_->Close();
  SignalCloseEvent(this, EPROTO);
}

}  // namespace rtc
