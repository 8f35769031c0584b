// A TCP client socket on an rtc thread: a non-blocking file descriptor
// watched by the thread's GLib main context. See asyncsocket.h for the thread
// rules and the order of events.
//
// A host name is resolved on a short-lived helper thread; the addresses found
// are tried in turn until one connects. Destroying the socket while a lookup
// runs waits for that lookup to end.
#ifndef KIT_BASE_ASYNCTCPSOCKET_H_
#define KIT_BASE_ASYNCTCPSOCKET_H_

#include <memory>
#include <thread>
#include <vector>

#include "kit/base/asyncsocket.h"
#include "kit/base/safetyflag.h"

typedef struct _GSource GSource;

namespace rtc {

class Thread;

class AsyncTcpSocket : public AsyncSocket {
 public:
  // Lives on the rtc thread that calls Connect (or, before that, the one
  // that creates it); without an rtc thread, Connect fails.
  AsyncTcpSocket();
  ~AsyncTcpSocket() override;

  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t len) override;
  int Recv(void* data, size_t len) override;
  int Close() override;

  int GetError() const override { return error_; }
  ConnState GetState() const override { return state_; }
  SocketAddress GetRemoteAddress() const override { return remote_; }
  // The state, the bytes that arrived and are not read yet, what is watched.
  std::string Describe() const override;

 private:
  struct FdSource;
  friend struct FdSource;

  void OnResolved(const std::vector<SocketAddress>& addrs, int gai_error);
  // Starts a connection to the next candidate; false when none is left.
  bool TryNextCandidate();
  void OnFdEvent(int condition);
  void Watch(bool want_write);
  void CloseFd();
  // Closes and reports |error| through SignalCloseEvent (the last thing done).
  void Fail(int error);

  Thread* thread_;
  int fd_ = -1;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
  SocketAddress remote_;
  std::vector<SocketAddress> candidates_;
  bool want_write_ = false;
  FdSource* source_ = nullptr;
  std::thread resolver_;
  unsigned attempt_ = 0;  // a lookup answers only the Connect that started it
  std::shared_ptr<SafetyFlag> alive_ = SafetyFlag::Create();
};

}  // namespace rtc

#endif  // KIT_BASE_ASYNCTCPSOCKET_H_
