#ifndef KIT_XMPP_ASYNCSOCKET_H_
#define KIT_XMPP_ASYNCSOCKET_H_

#include <stddef.h>

#include <string>

#include "kit/base/sigslot.h"

namespace buzz {

// The byte connection under the XMPP client: TCP with TLS started on request.
// Signals fire on the owning thread. Close() does not fire SignalClosed.
class AsyncSocket {
 public:
  enum State {
    STATE_CLOSED,
    STATE_CONNECTING,
    STATE_OPEN,
    STATE_TLS_CONNECTING,
    STATE_TLS_OPEN,
  };

  virtual ~AsyncSocket() {}

  virtual State state() = 0;
  // The last error number (errno, or a TLS verification result), 0 if none.
  virtual int GetError() = 0;

  virtual bool Connect(const std::string& host, int port) = 0;
  // Reads what has arrived; false when nothing could be read.
  virtual bool Read(char* data, size_t len, size_t* len_read) = 0;
  virtual bool Write(const char* data, size_t len) = 0;
  virtual bool Close() = 0;
  // Starts the TLS handshake; the peer's certificate must chain to a trusted
  // CA and name |host_name|. SignalSSLConnected or SignalError follows.
  virtual bool StartTls(const std::string& host_name) = 0;
  // Where the connection's bytes stand, for a report when a login waits too
  // long.
  virtual std::string Describe() = 0;

  sigslot::signal0<> SignalConnected;
  sigslot::signal0<> SignalSSLConnected;
  sigslot::signal0<> SignalClosed;
  sigslot::signal0<> SignalRead;
  sigslot::signal0<> SignalError;
};

}  // namespace buzz

#endif  // KIT_XMPP_ASYNCSOCKET_H_
