/*
 * Paints a frame, serves it with libvncserver from a background thread and plays a minimal RFB 3.8
 * client against it on the calling thread. The client goes through the handshake, sends its
 * encodings and one full update request, then collects bytes until the server has reported the
 * update as sent and the socket is quiet. The two threads meet in the updateSent flag, which is
 * one global for the process, so calls of recordUpdate must not overlap.
 */
#include "bench/StreamRecorder.h"

#include "bench/PhotoFrame.h"

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Rows are packed without padding. Red goes into the lowest byte, so a photo pixel 10, 20, 30
// (hex) is stored as 0x00302010.
void paint(rfbScreenInfoPtr s, FrameKind kind)
{
  uint32_t *p = reinterpret_cast<uint32_t *>(s->frameBuffer);
  std::vector<uint8_t> photo;
  if (kind == FrameKind::Photo) {
    photo = loadPhotoRgb(s->width, s->height);
  }
  for (int y = 0; y < s->height; y++) {
    for (int x = 0; x < s->width; x++) {
      uint32_t v;
      if (kind == FrameKind::Photo) {
        const uint8_t *rgb = &photo[(static_cast<size_t>(y) * s->width + x) * 3];
        v = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
      } else {
        // A desktop: background, windows with title bars, and lines of "text".
        int wx = x % 640;
        int wy = y % 360;
        if (wx < 20 || wy < 20) {
          v = 0x00604020;
        } else if (wy < 44) {
          v = 0x00C07030;
        } else if (wy % 16 < 11 && wx % 9 < 6 && ((x * 7 + y * 3) % 13) < 6) {
          // The dots use the absolute x and y, so the "text" differs between neighbouring tiles.
          // At x = 21, y = 48 the row and column tests pass and (147 + 144) % 13 is 5, so the
          // pixel is dark; at x = 20 the remainder is 11 and it stays light.
          v = 0x00101010;
        } else {
          v = 0x00F0F0F0;
        }
      }
      p[y * s->width + x] = v;
    }
  }
}

// recv may return fewer bytes than asked for, so this loops until the length is reached. On false
// the buffer may be partly filled.
bool readAll(int fd, void *buffer, size_t length)
{
  uint8_t *out = static_cast<uint8_t *>(buffer);
  while (length > 0) {
    ssize_t n = recv(fd, out, length, 0);
    if (n <= 0) {
      return false;
    }
    out += n;
    length -= n;
  }
  return true;
}

void writeAll(int fd, const std::vector<uint8_t> &bytes)
{
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Set once libvncserver has written the whole update into the socket.
std::atomic<bool> updateSent(false);

// Runs on the server thread while recordUpdate polls the flag, hence the atomic.
void onUpdateSent(rfbClientPtr, int)
{
  updateSent = true;
}

// Appends in network byte order; each push_back keeps the low eight bits. Encoding -239 becomes FF
// FF FF 11.
void put32(std::vector<uint8_t> *out, uint32_t v)
{
  out->push_back(v >> 24);
  out->push_back(v >> 16);
  out->push_back(v >> 8);
  out->push_back(v);
}
}

RecordedUpdate recordUpdate(FrameKind kind, int width, int height,
                            const std::vector<int32_t> &encodings)
{
  RecordedUpdate result;
  rfbLogEnable(0);
  int argc = 0;
  rfbScreenInfoPtr screen = rfbGetScreen(&argc, nullptr, width, height, 8, 3, 4);
  // The vector owns the pixels and the screen only points at them, so it must outlive the server
  // thread and the cleanup.
  std::vector<char> frame(static_cast<size_t>(width) * height * 4);
  screen->frameBuffer = frame.data();
  // Depth 24, as real servers report it: Tight then sends three-byte pixels.
  screen->serverFormat.depth = 24;
  screen->cursor = nullptr;
  screen->listenInterface = htonl(INADDR_LOOPBACK);
  screen->autoPort = FALSE;
  screen->ipv6port = 0;
  screen->httpPort = 0;
  // A port that was free a moment ago.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose. getsockname stores the choice in addr, which the
  // client's connect uses again below.
  bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
  close(probe);
  screen->port = ntohs(addr.sin_port);
  screen->displayFinishedHook = onUpdateSent;
  updateSent = false;
  rfbInitServer(screen);
  // Painted before the server thread starts, so no client can be sent an unpainted frame.
  paint(screen, kind);

  std::atomic<bool> stop(false);
  std::thread server([&] {
    while (!stop) {
      // The timeout is in microseconds, so the loop looks at stop about every 2 ms when idle.
      rfbProcessEvents(screen, 2000);
    }
  });

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  bool connected = false;
  for (int i = 0; i < 200 && !connected; i++) {
    connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (!connected) {
      poll(nullptr, 0, 10);
    }
  }
  if (connected) {
    char version[12];
    readAll(fd, version, 12);
    writeAll(fd, std::vector<uint8_t>(reinterpret_cast<const uint8_t *>("RFB 003.008\n"),
                                      reinterpret_cast<const uint8_t *>("RFB 003.008\n") + 12));
    uint8_t count;
    readAll(fd, &count, 1);
    std::vector<uint8_t> types(count);
    readAll(fd, types.data(), count);
    // Chooses security type 1 (None). RFB 3.8 sends a four-byte result even for this type, and it
    // has to be read before going on.
    writeAll(fd, {1});
    uint8_t securityResult[4];
    readAll(fd, securityResult, 4);
    writeAll(fd, {1});
    // ServerInit is width (2), height (2), pixel format (16) and name length (4). Width bytes 07
    // 80 give 7 * 256 + 128 = 1920.
    uint8_t init[24];
    readAll(fd, init, 24);
    result.width = init[0] << 8 | init[1];
    result.height = init[2] << 8 | init[3];
    memcpy(result.pixelFormat, init + 4, 16);
    uint32_t nameLength = static_cast<uint32_t>(init[20]) << 24 | init[21] << 16 |
                          init[22] << 8 | init[23];
    std::vector<uint8_t> name(nameLength);
    // The name must be consumed, or it would end up at the front of the recorded bytes.
    readAll(fd, name.data(), nameLength);

    // The high byte of the encoding count is fixed at 0, so at most 255 encodings fit.
    std::vector<uint8_t> request = {2, 0, 0, static_cast<uint8_t>(encodings.size())};
    for (int32_t e : encodings) {
      put32(&request, static_cast<uint32_t>(e));
    }
    // Incremental is 0, which asks for the whole area whether or not it changed. Position 0, 0 is
    // followed by the 16-bit size.
    request.insert(request.end(), {3, 0, 0, 0, 0, 0});
    request.push_back(width >> 8);
    request.push_back(width & 255);
    request.push_back(height >> 8);
    request.push_back(height & 255);
    writeAll(fd, request);
    // The update ends with the bytes that are in the socket once the server says it is sent
    // (however slowly it runs, for instance under valgrind).
    int idle = 0;
    for (;;) {
      // The flag is read before the poll. If it was already set, a quiet 50 ms means the end; if
      // it is set during the poll, another round picks up what arrived.
      bool sent = updateSent;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, sent ? 50 : 100) <= 0) {
        // Nothing for a minute: the server has stopped.
        if (sent || ++idle == 600) {
          break;
        }
        continue;
      }
      idle = 0;
      uint8_t buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        break;
      }
      result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    }
  }
  close(fd);
  result.frame.assign(frame.begin(), frame.end());
  // The thread uses the screen, so it is joined before the screen is shut down and freed.
  stop = true;
  server.join();
  rfbShutdownServer(screen, TRUE);
  rfbScreenCleanup(screen);
  return result;
}
