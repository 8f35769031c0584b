/*
 * Lets a test exchange raw protocol bytes over a socket it owns. The integer helpers pack and
 * unpack big-endian values on top of send() and read(), so incoming bytes pass through one
 * deadline loop. That loop also notes the end of the connection in m_closed, which
 * closedByServer() watches while it discards data.
 */
#ifndef TESTS_RFB_SERVER_RAWPEER_H
#define TESTS_RFB_SERVER_RAWPEER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The viewer's end of a socket pair, driven byte by byte by a test. Every read waits at most
// until its deadline.
class RawPeer
{
public:
  explicit RawPeer(int fd) : m_fd(fd) {}
  ~RawPeer() { closeNow(); }

  void closeNow()
  {
    if (m_fd >= 0) {
      ::close(m_fd);
      // With -1 stored, a second closeNow() or the destructor cannot close a descriptor number
      // that the system has since reused.
      m_fd = -1;
    }
  }

  bool send(const std::string &bytes)
  {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool sendU8(uint8_t v) { return send(std::string(1, static_cast<char>(v))); }
  bool sendU16(uint16_t v)
  {
    char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    return send(std::string(b, 2));
  }
  bool sendU32(uint32_t v)
  {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 8), static_cast<char>(v)};
    // The explicit length keeps zero bytes: the value 1 goes out as 00 00 00 01.
    return send(std::string(b, 4));
  }

  // Exactly n bytes, or fewer when the peer closed or the deadline passed.
  std::string read(size_t n, int timeoutMs = 15000)
  {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
      if (left <= 0) {
        break;
      }
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) {
        break;
      }
      char buf[65536];
      ssize_t r = ::recv(m_fd, buf, std::min(sizeof(buf), n - out.size()), 0);
      // End of stream and a receive error both count as closed. A timeout leaves m_closed alone,
      // so a short result alone does not mean that the peer has gone.
      if (r <= 0) {
        m_closed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  uint32_t readU32()
  {
    std::string b = read(4);
    if (b.size() < 4) {
      // Stands for a short read, though real data could hold the same value; any bytes that did
      // arrive are consumed.
      return 0xDEADBEEF;
    }
    const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
  }
  uint16_t readU16()
  {
    std::string b = read(2);
    if (b.size() < 2) {
      return 0xDEAD;
    }
    const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
  }
  int readU8()
  {
    std::string b = read(1);
    // -1 lies outside 0 to 255, so a missing byte cannot be mistaken for data.
    return b.empty() ? -1 : static_cast<uint8_t>(b[0]);
  }
  // True when the server closed the connection before the deadline (unread data is skipped).
  bool closedByServer(int timeoutMs = 15000)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed && std::chrono::steady_clock::now() < deadline) {
      // Short slices let the loop recheck its own deadline.
      read(1 << 20, 100);
    }
    return m_closed;
  }

private:
  int m_fd;
  bool m_closed = false;
};

#endif
