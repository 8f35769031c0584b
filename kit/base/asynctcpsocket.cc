/*
 * Drives a TCP connection from GLib readiness events. Connect either tries an address at once or
 * sends a host name to a helper thread, whose result is posted back to the rtc thread; both ways
 * end in TryNextCandidate, which opens a descriptor and watches it. From then on OnFdEvent moves
 * the state from connecting to connected and turns readiness into signals. The state, the
 * descriptor and its source change only on the rtc thread. Slots may delete the socket, so code
 * that continues after a signal first checks a shared alive flag.
 */
#include "kit/base/asynctcpsocket.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/base/logging.h"
#include "kit/base/thread.h"

namespace rtc {

// Watches the descriptor on the thread's context and hands the ready
// conditions to the socket.
struct AsyncTcpSocket::FdSource {
  GSource base;
  AsyncTcpSocket* socket;
  gpointer tag;

  // Called by GLib when the watched descriptor has ready conditions. Nothing of self may be
  // touched after OnFdEvent. The source is removed by CloseFd, not through the return value, and
  // GLib holds its own reference to it during the dispatch.
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<FdSource*>(source);
    int cond = g_source_query_unix_fd(source, self->tag);
    if (cond != 0) self->socket->OnFdEvent(cond);  // may destroy the socket and this source
    return G_SOURCE_CONTINUE;
  }
  static GSourceFuncs funcs;
};

GSourceFuncs AsyncTcpSocket::FdSource::funcs = {nullptr, nullptr, Dispatch,
                                                nullptr, nullptr, nullptr};

AsyncTcpSocket::AsyncTcpSocket() : thread_(Thread::Current()) {}

AsyncTcpSocket::~AsyncTcpSocket() {
  // Cleared first, so that a lookup result already posted to the thread does nothing when it runs.
  // The join at the end is needed because the helper thread uses this object's pointer and
  // destroying a joinable std::thread ends the process.
  alive_->SetNotAlive();
  Close();
  if (resolver_.joinable()) resolver_.join();
}

int AsyncTcpSocket::Connect(const SocketAddress& addr) {
  // The thread can change only while the socket is closed; an open one has its source attached to
  // the old thread's context.
  if (state_ == CS_CLOSED && Thread::Current()) thread_ = Thread::Current();
  if (!thread_ || !thread_->context()) {
    LOG(LS_ERROR) << "AsyncTcpSocket used without an rtc thread";
    error_ = EINVAL;
    return -1;
  }
  if (state_ != CS_CLOSED) {
    error_ = EISCONN;
    return -1;
  }
  if (addr.IsNil() || addr.port() == 0) {
    error_ = EINVAL;
    return -1;
  }
  remote_ = addr;
  error_ = 0;
  state_ = CS_CONNECTING;
  ++attempt_;
  if (addr.IsUnresolved()) {
    // Assigning to a std::thread that is still joinable would end the process, so an earlier
    // lookup is waited for first, even one that Close has made obsolete.
    if (resolver_.joinable()) resolver_.join();
    std::shared_ptr<SafetyFlag> alive = alive_;
    Thread* thread = thread_;
    unsigned attempt = attempt_;
    std::string host = addr.hostname();
    int port = addr.port();
    // The thread outlives the socket, whose destructor joins the lookup.
    resolver_ = std::thread([this, alive, thread, attempt, host, port] {
      int gai_error = 0;
      std::vector<SocketAddress> found = SocketAddress::Resolve(host, port, &gai_error);
      thread->PostTask([this, alive, attempt, found, gai_error] {
        // The alive flag must be tested first, since the other two conditions read members of a
        // socket that may be gone. The attempt number rejects an answer that belongs to an earlier
        // Connect.
        if (alive->alive() && attempt == attempt_ && state_ == CS_CONNECTING)
          OnResolved(found, gai_error);
      });
    });
    return 0;
  }
  candidates_.assign(1, addr);
  // A failure here is reported by the return value alone, without SignalCloseEvent. After a
  // lookup, Connect has already returned 0, so OnResolved reports through Fail instead.
  if (!TryNextCandidate()) {
    state_ = CS_CLOSED;
    return -1;
  }
  return 0;
}

void AsyncTcpSocket::OnResolved(const std::vector<SocketAddress>& addrs, int gai_error) {
  if (addrs.empty()) {
    LOG(LS_WARNING) << "Cannot resolve " << remote_.hostname() << ": "
                    << gai_strerror(gai_error);
    Fail(EHOSTUNREACH);
    return;
  }
  candidates_ = addrs;
  if (!TryNextCandidate()) Fail(error_);
}

// Takes addresses from the front until a connect succeeds or is under way. Each is removed before
// it is tried, so a later call from OnFdEvent goes on with the next one. When it returns false
// after a failed try, error_ holds the last error.
bool AsyncTcpSocket::TryNextCandidate() {
  while (!candidates_.empty()) {
    SocketAddress addr = candidates_.front();
    candidates_.erase(candidates_.begin());
    sockaddr_storage ss;
    socklen_t len = addr.ToSockAddr(&ss);
    fd_ = socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error_ = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 || errno == EINPROGRESS) {
      remote_ = addr;
      Watch(true);
      return true;
    }
    error_ = errno;
    LOG_ERRNO(LS_INFO) << "connect to " << addr.ToString();
    CloseFd();
  }
  return false;
}

void AsyncTcpSocket::Watch(bool want_write) {
  want_write_ = want_write;
  // While connecting, only writability is watched, since that is how a non-blocking connect
  // reports its end. Once connected, input is watched throughout and output only on request.
  GIOCondition cond = static_cast<GIOCondition>(
      (state_ == CS_CONNECTING ? 0 : G_IO_IN) | (want_write ? G_IO_OUT : 0));
  if (!source_) {
    GSource* source = g_source_new(&FdSource::funcs, sizeof(FdSource));
    source_ = reinterpret_cast<FdSource*>(source);
    source_->socket = this;
    source_->tag = g_source_add_unix_fd(source, fd_, cond);
    g_source_set_name(source, "rtc::AsyncTcpSocket");
    g_source_attach(source, thread_->context());
  } else {
    g_source_modify_unix_fd(&source_->base, source_->tag, cond);
  }
}

void AsyncTcpSocket::OnFdEvent(int cond) {
  if (state_ == CS_CONNECTING) {
    int err = 0;
    socklen_t len = sizeof(err);
    // Writability alone does not mean success: SO_ERROR tells whether the connect worked, with 0
    // for yes.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
      state_ = CS_CONNECTED;
      Watch(false);
      SignalConnectEvent(this);
      return;
    }
    error_ = err;
    CloseFd();
    if (!TryNextCandidate()) Fail(error_);  // the state stays connecting meanwhile
    return;
  }
  if (state_ != CS_CONNECTED) return;
  std::shared_ptr<SafetyFlag> alive = alive_;
  if ((cond & G_IO_OUT) && want_write_) {
    // Disarmed before the signal, so that a Send refused inside the slot can arm it again. Left
    // armed, a writable socket would wake the loop without end.
    Watch(false);
    SignalWriteEvent(this);
    if (!alive->alive() || state_ != CS_CONNECTED) return;
  }
  if (cond & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
    char c;
    // Peeks at one byte without consuming it, to tell data from end of stream and from an error.
    // Data still unread when the peer closes therefore leads to read events first and to the close
    // event afterwards.
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      SignalReadEvent(this);
    } else if (n == 0) {
      Fail(0);  // the peer closed and everything it sent has been read
    } else if (errno != EAGAIN && errno != EINTR) {
      Fail(errno);
    }
  }
}

int AsyncTcpSocket::Send(const void* data, size_t len) {
  if (state_ != CS_CONNECTED) {
    error_ = ENOTCONN;
    return -1;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
  // that could end the process.
  ssize_t n = send(fd_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    error_ = (errno == EAGAIN) ? EWOULDBLOCK : errno;
    if (error_ == EWOULDBLOCK) Watch(true);
    return -1;
  }
  if (static_cast<size_t>(n) < len) Watch(true);  // tell the caller when the rest fits
  return static_cast<int>(n);
}

int AsyncTcpSocket::Recv(void* data, size_t len) {
  if (state_ != CS_CONNECTED) {
    error_ = ENOTCONN;
    return -1;
  }
  ssize_t n = recv(fd_, data, len, MSG_DONTWAIT);
  if (n < 0) {
    error_ = (errno == EAGAIN) ? EWOULDBLOCK : errno;
    return -1;
  }
  if (n > 0) {
    // Acknowledge what was read at once. A server that holds a small write
    // back until its last one is acknowledged (Nagle) would otherwise wait
    // for our delayed ACK, 40 ms, at each such turn: after TLS session
    // tickets, the stream features came that late.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
  }
  return static_cast<int>(n);
}

std::string AsyncTcpSocket::Describe() const {
  // A count of -1 in the report means that there is no descriptor or that the query failed.
  int unread = -1;
  if (fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) != 0) unread = -1;
  return "tcp state " + std::to_string(state_) + ", " + std::to_string(unread) +
         " bytes unread, watching " + (source_ ? (want_write_ ? "in+out" : "in") : "nothing");
}

int AsyncTcpSocket::Close() {
  ++attempt_;  // a lookup still running answers nobody
  CloseFd();
  state_ = CS_CLOSED;
  return 0;
}

void AsyncTcpSocket::CloseFd() {
  if (source_) {
    // The source goes before the descriptor, so the context never polls a closed number that the
    // system may have given to another file. Destroying detaches the source; the unref drops the
    // reference from its creation.
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    source_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  want_write_ = false;
}

void AsyncTcpSocket::Fail(int error) {
  // The socket is fully closed before the signal fires, so a slot may call Connect again or delete
  // it.
  CloseFd();
  state_ = CS_CLOSED;
  error_ = error;
  SignalCloseEvent(this, error);
}

}  // namespace rtc
