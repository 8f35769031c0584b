#ifndef TESTS_RFB_VIEWER_SCRIPTEDSERVER_H
#define TESTS_RFB_VIEWER_SCRIPTEDSERVER_H

#include "TcpChannel.h"

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

// The server's end of one scripted RFB connection: sends exactly the bytes a test builds and
// reads what the viewer answers. Every read waits at most a few seconds.
class ScriptedPeer
{
public:
  explicit ScriptedPeer(int fd) : m_fd(fd) {}

  void send(const std::vector<uint8_t> &bytes);
  void send(const std::string &bytes);
  void u8(uint8_t v) { send(std::vector<uint8_t>{v}); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  // Reads exactly n bytes; fewer when the viewer closed or the time ran out.
  std::vector<uint8_t> expect(size_t n);
  std::string expectText(size_t n);
  // The standard ServerInit (32 bits, depth 24, red 16, green 8, blue 0) with a name.
  void serverInit(uint16_t width, uint16_t height, const std::string &name = "desk",
                  int bitsPerPixel = 32);
  // Reads SetEncodings and returns its list.
  std::vector<int32_t> readSetEncodings();
  // Reads one FramebufferUpdateRequest: incremental flag, x, y, width, height.
  std::vector<int> readUpdateRequest();
  // Waits until the viewer closes the connection (true) or the time runs out.
  bool waitForClose();
  void close();

private:
  int m_fd;
};

// Listens on a free local port and runs the script for the first connection on its own thread.
class ScriptedServer
{
public:
  explicit ScriptedServer(std::function<void(ScriptedPeer &)> script);
  ~ScriptedServer();
  uint16_t port() const { return m_listener.port(); }
  // Waits up to a few seconds for the script to have run (the connection may stay open).
  bool waitScript();
  // Waits for the connection to end.
  void join();

private:
  TcpListener m_listener;
  std::promise<void> m_scriptDone;
  std::future<void> m_scriptFuture;
  std::thread m_thread;
};

#endif
