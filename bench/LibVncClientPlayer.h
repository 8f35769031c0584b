#ifndef BENCH_LIBVNCCLIENTPLAYER_H
#define BENCH_LIBVNCCLIENTPLAYER_H

#include <cstdint>
#include <vector>

struct _rfbClient;

// libvncclient decoding one recorded FramebufferUpdate, read as from its server socket: the
// bytes sit in a memory file that its own buffered socket reads take them from. The client,
// its buffers and frame buffer are kept across decodes; its zlib streams start anew each time,
// as on a new connection.
class LibVncClientPlayer
{
public:
  // pixelFormat: the 16 bytes of PIXEL_FORMAT as ServerInit sends them.
  LibVncClientPlayer(int width, int height, const uint8_t pixelFormat[16]);
  ~LibVncClientPlayer();

  // The update, from its message type byte on.
  void load(const std::vector<uint8_t> &update);
  bool decode();
  const uint8_t *pixels() const { return m_frame.data(); }
  // The bytes that the last decode inflated: zlib computed their adler32 check on the way.
  uint64_t inflatedBytes() const { return m_inflated; }

private:
  void resetStreams();

  std::vector<uint8_t> m_frame;
  _rfbClient *m_client;
  int m_file;
  uint64_t m_inflated = 0;
};

#endif
