#include "tests/kit/p2p/udpdelay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

typedef ssize_t (*SendMsgFn)(int, const struct msghdr*, int);
typedef int (*SendMmsgFn)(int, struct mmsghdr*, unsigned int, int);
typedef ssize_t (*SendToFn)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);

// The functions that the harness stands in front of: the sanitizer's
// interceptor or the C library's.
struct Real {
  SendMsgFn sendmsg;
  SendMmsgFn sendmmsg;
  SendToFn sendto;
};

const Real& RealFunctions() {
  static const Real real = {
      reinterpret_cast<SendMsgFn>(dlsym(RTLD_NEXT, "sendmsg")),
      reinterpret_cast<SendMmsgFn>(dlsym(RTLD_NEXT, "sendmmsg")),
      reinterpret_cast<SendToFn>(dlsym(RTLD_NEXT, "sendto")),
  };
  return real;
}

// A copy of a UDP socket's descriptor: datagrams held back still leave from
// the socket after its owner closed it, and the harness never touches a
// descriptor that another thread may close.
struct SocketCopy {
  explicit SocketCopy(int fd) : fd(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
  ~SocketCopy() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

struct Datagram {
  Clock::time_point due;
  std::shared_ptr<SocketCopy> socket;
  sockaddr_storage to;
  socklen_t to_len;
  std::vector<char> data;
  int flags;
};

class Path {
 public:
  static Path& Get() {
    // Never destroyed: the sending thread may outlive static destruction.
    static Path* path = new Path;
    return *path;
  }

  void Set(int delay_ms, double loss, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = std::chrono::milliseconds(delay_ms);
    loss_ = loss;
    random_.seed(seed);
    enabled_.store(delay_ms > 0 || loss > 0);
    // Copies are made again for the next datagrams: a descriptor number may
    // belong to another socket by now.
    sockets_.clear();
  }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

  // Takes the datagram when it is for the path; false sends it as usual.
  bool Take(int fd, const struct msghdr* msg, int flags) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!enabled_.load())
      return false;
    std::shared_ptr<SocketCopy> socket = UdpSocket(fd, st);
    if (!socket)
      return false;
    if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
      ++lost_;
      return true;
    }
    Datagram d;
    d.due = Clock::now() + delay_;
    d.socket = std::move(socket);
    d.to_len = 0;
    if (msg->msg_name && msg->msg_namelen <= sizeof(d.to)) {
      memcpy(&d.to, msg->msg_name, msg->msg_namelen);
      d.to_len = msg->msg_namelen;
    }
    for (size_t i = 0; i < msg->msg_iovlen; ++i) {
      const char* base = static_cast<const char*>(msg->msg_iov[i].iov_base);
      d.data.insert(d.data.end(), base, base + msg->msg_iov[i].iov_len);
    }
    d.flags = (flags & ~MSG_NOSIGNAL) | MSG_DONTWAIT | MSG_NOSIGNAL;
    // Datagrams fall due in the order they come: only the first one of an
    // empty queue changes when the sending thread must wake. Waking it for
    // every datagram made it fall behind a busy path and then release what
    // had piled up as one burst.
    const bool first = queue_.empty();
    queue_.push_back(std::move(d));
    ++delayed_;
    if (!sender_started_) {
      sender_started_ = true;
      std::thread([this] { Send(); }).detach();
    }
    if (first)
      changed_.notify_one();
    return true;
  }

  uint64_t delayed() const { return delayed_.load(); }
  uint64_t lost() const { return lost_.load(); }

 private:
  // The copy of |fd| when it is a UDP socket, else null.
  std::shared_ptr<SocketCopy> UdpSocket(int fd, const struct stat& st) {
    auto it = sockets_.find(fd);
    if (it != sockets_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino)
      return it->second.copy;
    int type = 0;
    socklen_t len = sizeof(type);
    sockaddr_storage name;
    socklen_t name_len = sizeof(name);
    std::shared_ptr<SocketCopy> copy;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&name), &name_len) == 0 &&
        (name.ss_family == AF_INET || name.ss_family == AF_INET6)) {
      copy = std::make_shared<SocketCopy>(fd);
      if (copy->fd < 0) copy.reset();
    }
    sockets_[fd] = Entry{st.st_dev, st.st_ino, copy};
    return copy;
  }

  void Send() {
    // Each datagram leaves at its own time: the default timer slack of 50 us
    // would add that to every wait, and a path of some ten thousand datagrams
    // a second would lag ever further behind.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A new thread takes the name of the one that started it (whichever sent
    // first, often a tunnel's): a name of its own keeps it out of the tests'
    // counts of a program's threads.
    prctl(PR_SET_NAME, "udp-delay", 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        changed_.wait(lock);
        continue;
      }
      // Datagrams are due in the order they came, unless the delay was
      // shortened: then the earlier ones still wait their turn.
      Clock::time_point due = queue_.front().due;
      if (Clock::now() < due) {
        changed_.wait_until(lock, due);
        continue;
      }
      Datagram d = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      struct iovec iov = {d.data.data(), d.data.size()};
      struct msghdr msg = {};
      msg.msg_name = d.to_len ? &d.to : nullptr;
      msg.msg_namelen = d.to_len;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      // A full socket buffer loses the datagram, as a real path would.
      RealFunctions().sendmsg(d.socket->fd, &msg, d.flags);
      d.socket.reset();
      lock.lock();
    }
  }

  struct Entry {
    dev_t dev;
    ino_t ino;
    std::shared_ptr<SocketCopy> copy;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> enabled_{false};
  Clock::duration delay_{};
  double loss_ = 0;
  std::mt19937 random_;
  std::map<int, Entry> sockets_;
  std::deque<Datagram> queue_;
  bool sender_started_ = false;
  std::atomic<uint64_t> delayed_{0}, lost_{0};
};

}  // namespace

bool UdpDelay::Set(int delay_ms, double loss_rate, uint32_t seed) {
  Path::Get().Set(delay_ms, loss_rate, seed);
  return Active();
}

bool UdpDelay::Active() {
  // The program's own sendmsg is the one that every library calls only when
  // the link exported it (see the CMake target).
  return dlsym(RTLD_DEFAULT, "sendmsg") == reinterpret_cast<void*>(&::sendmsg) &&
         RealFunctions().sendmsg && RealFunctions().sendmmsg && RealFunctions().sendto;
}

uint64_t UdpDelay::delayed() { return Path::Get().delayed(); }
uint64_t UdpDelay::lost() { return Path::Get().lost(); }

}  // namespace testing_support

using testing_support::Path;
using testing_support::RealFunctions;

extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  if (Path::Get().enabled() && Path::Get().Take(fd, msg, flags)) {
    ssize_t total = 0;
    for (size_t i = 0; i < msg->msg_iovlen; ++i) total += msg->msg_iov[i].iov_len;
    return total;
  }
  return RealFunctions().sendmsg(fd, msg, flags);
}

extern "C" int sendmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags) {
  if (!Path::Get().enabled())
    return RealFunctions().sendmmsg(fd, messages, count, flags);
  for (unsigned int i = 0; i < count; ++i) {
    ssize_t n = sendmsg(fd, &messages[i].msg_hdr, flags);
    if (n < 0) return i > 0 ? static_cast<int>(i) : -1;
    messages[i].msg_len = static_cast<unsigned int>(n);
  }
  return static_cast<int>(count);
}

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags,
                          const struct sockaddr* to, socklen_t to_len) {
  if (!Path::Get().enabled())
    return RealFunctions().sendto(fd, buffer, length, flags, to, to_len);
  struct iovec iov = {const_cast<void*>(buffer), length};
  struct msghdr msg = {};
  msg.msg_name = const_cast<struct sockaddr*>(to);
  msg.msg_namelen = to ? to_len : 0;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return sendmsg(fd, &msg, flags);
}
