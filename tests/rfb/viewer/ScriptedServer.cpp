/*
 * Plays the server's side of an RFB connection from a script that a test supplies. ScriptedServer
 * accepts one viewer on its own thread, wraps the socket in a ScriptedPeer and runs the script on
 * it. After the script it signals waitScript() and then drains the socket until the viewer leaves
 * or falls silent. The peer's reads return short or empty results on failure, so the script has to
 * check what it got.
 */
#include "ScriptedServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const int READ_TIMEOUT_MS = 5000;
}

void ScriptedPeer::send(const std::vector<uint8_t> &bytes)
{
  // One call may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
  // vanished viewer into an error return instead of a SIGPIPE that would end the test program.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    done += n;
  }
}

void ScriptedPeer::send(const std::string &bytes)
{
  send(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ScriptedPeer::u16(uint16_t v)
{
  // RFB numbers travel with the high byte first: 0x1234 goes out as 12 34.
  send(std::vector<uint8_t>{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void ScriptedPeer::u32(uint32_t v)
{
  send(std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

std::vector<uint8_t> ScriptedPeer::expect(size_t n)
{
  std::vector<uint8_t> out;
  while (out.size() < n) {
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, READ_TIMEOUT_MS) <= 0) {
      break;
    }
    uint8_t buffer[4096];
    // Asks for no more than is still wanted, so the start of the next message stays in the socket
    // for the next read.
    ssize_t got = ::recv(m_fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
    if (got <= 0) {
      break;
    }
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

std::string ScriptedPeer::expectText(size_t n)
{
  std::vector<uint8_t> bytes = expect(n);
  return std::string(bytes.begin(), bytes.end());
}

void ScriptedPeer::serverInit(uint16_t width, uint16_t height, const std::string &name,
                              int bitsPerPixel)
{
  u16(width);
  u16(height);
  // The 16-byte pixel format: bits, depth, byte order, true colour, three maxima, three shifts and
  // padding. Any value other than 32 gives the 16-bit format with maxima 31, 63, 31 and shifts 11,
  // 5, 0.
  if (bitsPerPixel == 32) {
    send(std::vector<uint8_t>{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
  } else {
    send(std::vector<uint8_t>{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0});
  }
  u32(static_cast<uint32_t>(name.size()));
  send(name);
}

std::vector<int32_t> ScriptedPeer::readSetEncodings()
{
  std::vector<uint8_t> head = expect(4);
  std::vector<int32_t> list;
  if (head.size() < 4 || head[0] != 2) {
    return list;
  }
  // Bytes 2 and 3 hold the count: 00 03 means three encodings, so 12 bytes follow.
  size_t count = head[2] << 8 | head[3];
  std::vector<uint8_t> body = expect(count * 4);
  for (size_t i = 0; i + 3 < body.size(); i += 4) {
    // Encodings are signed, and pseudo-encodings are negative: FF FF FF 21 becomes -223. An entry
    // cut short at the end is left out.
    list.push_back(static_cast<int32_t>(static_cast<uint32_t>(body[i]) << 24 |
                                        static_cast<uint32_t>(body[i + 1]) << 16 |
                                        static_cast<uint32_t>(body[i + 2]) << 8 | body[i + 3]));
  }
  return list;
}

std::vector<int> ScriptedPeer::readUpdateRequest()
{
  std::vector<uint8_t> b = expect(10);
  // A short read or another message type gives an empty list, and the bytes read are gone by then.
  if (b.size() < 10 || b[0] != 3) {
    return {};
  }
  return {b[1], b[2] << 8 | b[3], b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9]};
}

bool ScriptedPeer::waitForClose()
{
  // Data still arriving is thrown away, and each arrival starts the time-out afresh.
  for (;;) {
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, READ_TIMEOUT_MS) <= 0) {
      return false;
    }
    uint8_t buffer[4096];
    ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      return true;
    }
  }
}

// Only shuts the connection down. The descriptor stays valid for waitForClose() and is closed by
// the server's thread.
void ScriptedPeer::close()
{
  ::shutdown(m_fd, SHUT_RDWR);
}

ScriptedServer::ScriptedServer(std::function<void(ScriptedPeer &)> script)
  : m_scriptFuture(m_scriptDone.get_future())
{
  m_thread = std::thread([this, script]() {
    int fd = m_listener.accept(READ_TIMEOUT_MS);
    if (fd < 0) {
      // Signalled here as well, so waitScript() does not wait for a script that will not run.
      m_scriptDone.set_value();
      return;
    }
    ScriptedPeer peer(fd);
    script(peer);
    m_scriptDone.set_value();
    // Keep the connection open until the viewer has gone, so that the viewer's own failure
    // (not ours) ends the connection.
    peer.waitForClose();
    ::close(fd);
  });
}

ScriptedServer::~ScriptedServer()
{
  join();
}

bool ScriptedServer::waitScript()
{
  return m_scriptFuture.wait_for(std::chrono::milliseconds(READ_TIMEOUT_MS)) ==
         std::future_status::ready;
}

void ScriptedServer::join()
{
  // A thread can be joined only once; the check lets the destructor follow an explicit join().
  if (m_thread.joinable()) {
    m_thread.join();
  }
}
