// The RFB server's reading of client messages: a viewer finishes the handshake (3.8, security
// None), then sends arbitrary bytes and closes. Every message type, length and pixel format
// the bytes hold goes through the dispatcher, the update sender, the input handler and the
// clipboard exchange; the connection must end cleanly whatever they are.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rfb/common/LogWriter.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/server/ViewAreaChoice.h"
#include "tests/rfb/common/TestChannels.h"
#include "tests/rfb/server/TestDesktop.h"

namespace {

class NoEvents : public NewConnectionEvents
{
public:
  void onAuthenticated(const StringStorage *) override {}
  void onAuthFailed(const StringStorage *) override {}
  void onDisconnect(const StringStorage *) override {}
};

// Reads everything the server sends until it closes the connection.
void drain(int fd)
{
  char buffer[65536];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      return;
    }
    if (recv(fd, buffer, sizeof(buffer), 0) <= 0) {
      return;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  NoEvents events;
  LogWriter log(nullptr);
  TestDesktopFactory factory(64, 48);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return 0;
  }
  std::shared_ptr<Channel> channel(new SocketChannel(fds[0]));
  {
    RfbClientManager manager([](const std::string &) { return true; }, &events, &log,
                             &factory);
    manager.acceptConnection(channel, "fuzz", ViewAreaChoice(), false, false);
    std::string input("RFB 003.008\n\x01\x01", 14);
    input.append(reinterpret_cast<const char *>(data), size);
    send(fds[1], input.data(), input.size(), MSG_NOSIGNAL);
    shutdown(fds[1], SHUT_WR);
    drain(fds[1]);
  }
  close(fds[1]);
  return 0;
}
