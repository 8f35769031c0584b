/*
 * Provides two channels for tests: one over a real Unix socket and one that plays back a fixed
 * input in memory. The socket channel shows true blocking and shutdown behaviour, while the
 * scripted one gives exact control over read sizes and refused writes. They report the end of
 * input differently: the socket channel returns -1, the scripted one 0 until it is closed.
 */
#ifndef TESTS_RFB_COMMON_TESTCHANNELS_H
#define TESTS_RFB_COMMON_TESTCHANNELS_H

#include "rfb/common/Channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// One end of a connected Unix socket pair: a real transport for the stream and gate tests.
class SocketChannel : public Channel
{
public:
  // Takes ownership of the descriptor, which the destructor closes; the counter must outlive the
  // channel.
  SocketChannel(int fd, std::atomic<int> *deleted = nullptr) : m_fd(fd), m_deleted(deleted) {}
  ~SocketChannel() override
  {
    ::close(m_fd);
    if (m_deleted != nullptr) {
      ++*m_deleted;
    }
  }

  // Two connected channels.
  static void makePair(SocketChannel **a, int *peerFd, std::atomic<int> *deleted = nullptr)
  {
    // One end is wrapped in a channel and the other is handed out raw, so the caller must close
    // it. On failure only the channel pointer is set, to null.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      *a = nullptr;
      return;
    }
    *a = new SocketChannel(fds[0], deleted);
    *peerFd = fds[1];
  }

  ptrdiff_t read(void *buffer, size_t length) override
  {
    ssize_t n = ::recv(m_fd, buffer, length, 0);
    return n > 0 ? n : -1;
  }
  ptrdiff_t write(const void *buffer, size_t length) override
  {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the test
    // process.
    ssize_t n = ::send(m_fd, buffer, length, MSG_NOSIGNAL);
    return n > 0 ? n : -1;
  }
  // Shutdown wakes a thread blocked in recv, and the descriptor number stays reserved until the
  // destructor.
  void close() override { ::shutdown(m_fd, SHUT_RDWR); }

private:
  int m_fd;
  std::atomic<int> *m_deleted;
};

// Delivers scripted bytes a few at a time, then reports the end with 0 (a peer that left);
// records every write call.
class ScriptedChannel : public Channel
{
public:
  explicit ScriptedChannel(std::string input = std::string(), size_t chunk = 1)
    : m_input(std::move(input)), m_chunk(chunk) {}

  ptrdiff_t read(void *buffer, size_t length) override
  {
    reads++;
    if (m_closed || m_pos >= m_input.size()) {
      return m_closed ? -1 : 0;
    }
    // With 5 bytes of input, a chunk of 2 and a length of 4, successive reads return 2, 2 and 1.
    size_t n = std::min({length, m_chunk, m_input.size() - m_pos});
    memcpy(buffer, m_input.data() + m_pos, n);
    m_pos += n;
    return static_cast<ptrdiff_t>(n);
  }
  ptrdiff_t write(const void *buffer, size_t length) override
  {
    // Attempts are recorded before the refusal check, so refused writes count too.
    writes.push_back(length);
    if (m_closed || refuseWrites) {
      return refuseWrites ? 0 : -1;
    }
    written.append(static_cast<const char *>(buffer), length);
    return static_cast<ptrdiff_t>(length);
  }
  void close() override { m_closed = true; }

  size_t consumed() const { return m_pos; }

  int reads = 0;
  std::vector<size_t> writes;
  std::string written;
  bool refuseWrites = false;

private:
  std::string m_input;
  size_t m_chunk;
  size_t m_pos = 0;
  bool m_closed = false;
};

#endif
