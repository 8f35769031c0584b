// TLS over an AsyncSocket (OpenSSL 3 with memory BIOs), started on an
// established connection, as XMPP's STARTTLS does.
//
//   auto* socket = new rtc::TlsSocket(new rtc::AsyncTcpSocket(), config);
//   socket->SignalConnectEvent.connect(...);       // plain TCP is up
//   socket->Connect(rtc::SocketAddress("xmpp.example.org", 5222));
//   ... after the server's <proceed/>:
//   socket->SignalTlsConnected.connect(...);
//   socket->StartTLS("xmpp.example.org");
//
// Until StartTLS, data passes in clear. From StartTLS until
// SignalTlsConnected, Send and Recv refuse with EWOULDBLOCK, so no
// application byte crosses the connection before the peer is verified.
// The peer's certificate must chain to a system CA or to the extra CA file of
// the config, and must name the host given to StartTLS (a DNS name, or an IP
// literal matched against the certificate's IP entries). Any failure closes
// the connection and fires SignalCloseEvent with EPROTO; verify_result() and
// error_text() then tell why.
//
// Thread rules: those of asyncsocket.h. The socket owns the inner socket.
#ifndef KIT_BASE_TLSSOCKET_H_
#define KIT_BASE_TLSSOCKET_H_

#include <memory>
#include <string>

#include "kit/base/asyncsocket.h"
#include "kit/base/safetyflag.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace rtc {

struct TlsConfig {
  // A PEM file of further trusted CAs (a setting); empty: none.
  std::string extra_ca_file;
  // Whether the system's CA store is trusted as well.
  bool use_system_cas = true;
};

class TlsSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  enum TlsState { TLS_NONE, TLS_CONNECTING, TLS_CONNECTED, TLS_FAILED };

  TlsSocket(AsyncSocket* socket, const TlsConfig& config);
  ~TlsSocket() override;

  // Starts the handshake as client on a connected socket. Returns 0 when
  // under way, -1 (GetError) when the socket is not connected, TLS already
  // started, or the trust store cannot be set up.
  int StartTLS(const std::string& host_name);
  // Reads the system's CA store now (once per process; any thread), so that
  // the first StartTLS does not wait for it: reading it costs more than a
  // handshake.
  static void PreloadSystemCas();
  TlsState tls_state() const { return tls_state_; }
  // The certificate check's X509_V_* result (X509_V_OK when none failed).
  long verify_result() const { return verify_result_; }
  const std::string& error_text() const { return error_text_; }
  // Encrypted bytes that Send accepted but the connection has not taken
  // yet. Close drops them: to end without losing data, close once this is 0
  // (SignalWriteEvent fires when it drops to 0).
  size_t buffered_output() const { return pending_out_.size(); }

  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t len) override;
  int Recv(void* data, size_t len) override;
  int Close() override;
  int GetError() const override { return error_ ? error_ : socket_->GetError(); }
  ConnState GetState() const override { return socket_->GetState(); }
  SocketAddress GetRemoteAddress() const override { return socket_->GetRemoteAddress(); }
  // The TLS state, the bytes held on either side of OpenSSL, then the
  // socket's own description.
  std::string Describe() const override;

  // The handshake has finished and the peer is verified.
  sigslot::signal1<TlsSocket*> SignalTlsConnected;

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);

  enum DataPath { kClear, kTls, kRefused };
  // Where Send and Recv go in the current state; sets error_ for kRefused.
  DataPath PathForData();
  // Moves what the peer sent into OpenSSL; false at end of stream.
  bool PullFromSocket();
  // Sends what OpenSSL wrote; false on a socket error.
  bool FlushToSocket();
  void ContinueHandshake();
  // Ends TLS with EPROTO, closes and fires SignalCloseEvent (last thing done).
  void FailTls(const std::string& why);
  void FreeSsl();

  std::unique_ptr<AsyncSocket> socket_;
  TlsConfig config_;
  TlsState tls_state_ = TLS_NONE;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_out_;  // encrypted bytes the socket has not taken yet
  bool app_wants_write_ = false;
  bool peer_closed_ = false;
  int error_ = 0;
  long verify_result_ = 0;
  std::string error_text_;
  std::shared_ptr<SafetyFlag> alive_ = SafetyFlag::Create();
};

}  // namespace rtc

#endif  // KIT_BASE_TLSSOCKET_H_
