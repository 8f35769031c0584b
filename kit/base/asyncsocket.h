// A non-blocking stream socket that reports its events through signals.
//
// Thread rules: a socket is used and destroyed on one rtc thread (the one
// that calls Connect; create it there too); its signals fire there,
// from that thread's GLib main context. A slot may delete the socket; the
// socket touches nothing of itself after a signal has fired.
//
// Event order: SignalConnectEvent once Connect has succeeded; then
// SignalReadEvent whenever data has arrived (read until Recv returns -1 with
// GetError() == EWOULDBLOCK, since a read event is not repeated for data that
// the socket already holds), SignalWriteEvent when a Send that was refused
// with EWOULDBLOCK may be retried, and finally SignalCloseEvent once, when the
// peer closes (error 0) or the connection fails (an errno value, or EPROTO for
// a refused TLS handshake). Close() itself fires nothing.
#ifndef KIT_BASE_ASYNCSOCKET_H_
#define KIT_BASE_ASYNCSOCKET_H_

#include <stddef.h>

#include <string>

#include "kit/base/sigslot.h"
#include "kit/base/socketaddress.h"

namespace rtc {

class AsyncSocket {
 public:
  enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };

  virtual ~AsyncSocket() {}

  // Starts connecting; a host name is resolved first (off the thread).
  // Returns 0 when under way, -1 with GetError() set when it cannot start.
  virtual int Connect(const SocketAddress& addr) = 0;
  // Returns the bytes taken (all of |len| or part of it), or -1 with
  // GetError(): EWOULDBLOCK (wait for SignalWriteEvent), ENOTCONN, or the
  // connection's error.
  virtual int Send(const void* data, size_t len) = 0;
  // Returns the bytes read, 0 when the peer has closed the stream, or -1 with
  // GetError() (EWOULDBLOCK: nothing more for now).
  virtual int Recv(void* data, size_t len) = 0;
  // Closes at once; fires nothing. Returns 0.
  virtual int Close() = 0;

  virtual int GetError() const = 0;
  virtual ConnState GetState() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  // Where the connection's bytes stand, for a report when something waits
  // too long.
  virtual std::string Describe() const = 0;

  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

}  // namespace rtc

#endif  // KIT_BASE_ASYNCSOCKET_H_
