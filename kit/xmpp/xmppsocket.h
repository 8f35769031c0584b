#ifndef KIT_XMPP_XMPPSOCKET_H_
#define KIT_XMPP_XMPPSOCKET_H_

#include <memory>
#include <string>

#include "kit/base/tlssocket.h"
#include "kit/xmpp/asyncsocket.h"

namespace buzz {

// The XMPP client's socket: TCP with TLS started on request (STARTTLS). The
// server's certificate must chain to a trusted CA (the system's, or the extra
// CA file of |config|) and name the host given to StartTls; otherwise the
// connection closes before anything else is sent. Bytes written before TLS is
// up wait in a buffer only while the handshake runs. Lives on the signalling
// thread; its signals fire there.
class XmppSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  explicit XmppSocket(const rtc::TlsConfig& config);
  ~XmppSocket() override;

  State state() override { return state_; }
  int GetError() override { return error_; }
  bool Connect(const std::string& host, int port) override;
  bool Read(char* data, size_t len, size_t* len_read) override;
  bool Write(const char* data, size_t len) override;
  bool Close() override;
  bool StartTls(const std::string& host_name) override;
  std::string Describe() override;

 private:
  void OnConnectEvent(rtc::AsyncSocket* socket);
  void OnReadEvent(rtc::AsyncSocket* socket);
  void OnWriteEvent(rtc::AsyncSocket* socket);
  void OnCloseEvent(rtc::AsyncSocket* socket, int error);
  void OnTlsConnected(rtc::TlsSocket* socket);
  void Flush();

  rtc::TlsConfig config_;
  std::unique_ptr<rtc::TlsSocket> socket_;
  State state_ = STATE_CLOSED;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPSOCKET_H_
