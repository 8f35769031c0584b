/*
 * Replays a recorded server message through libvncclient's own decoder, with a memory file
 * standing in for the connection. load() replaces the file's bytes; decode() rewinds it, drops
 * what the previous run left behind and lets the library paint into m_frame. One load() can serve
 * many decodes.
 */
#include "bench/LibVncClientPlayer.h"

#include <rfb/rfbclient.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
void quiet(const char *, ...)
{
}
} // namespace

LibVncClientPlayer::LibVncClientPlayer(int width, int height, const uint8_t pixelFormat[16])
  : m_frame(static_cast<size_t>(width) * height * 4)
{
  rfbClientLog = rfbClientErr = quiet;
  m_file = memfd_create("libvncclient-update", 0);
  if (m_file < 0) {
    perror("memfd_create");
    exit(1);
  }
  m_client = rfbGetClient(8, 3, 4);
  m_client->serverPort = 5900;
  m_client->sock = m_file;
  m_client->width = width;
  m_client->height = height;
  m_client->si.framebufferWidth = width;
  m_client->si.framebufferHeight = height;
  m_client->frameBuffer = m_frame.data();
  const uint8_t *p = pixelFormat;
  m_client->format.bitsPerPixel = p[0];
  m_client->format.depth = p[1];
  m_client->format.bigEndian = p[2];
  m_client->format.trueColour = p[3];
  // The maxima arrive high byte first: bytes 0 and 255 give 255.
  m_client->format.redMax = p[4] << 8 | p[5];
  m_client->format.greenMax = p[6] << 8 | p[7];
  m_client->format.blueMax = p[8] << 8 | p[9];
  m_client->format.redShift = p[10];
  m_client->format.greenShift = p[11];
  m_client->format.blueShift = p[12];
}

LibVncClientPlayer::~LibVncClientPlayer()
{
  resetStreams();
  // m_frame owns the pixels, so the client gives up its pointer before cleanup.
  m_client->frameBuffer = nullptr;
  // rfbClientCleanup closes the socket, which is the memory file.
  rfbClientCleanup(m_client);
}

void LibVncClientPlayer::load(const std::vector<uint8_t> &update)
{
  // Truncating first removes the tail of a longer earlier update. pwrite leaves the file offset
  // alone.
  if (ftruncate(m_file, 0) != 0 || pwrite(m_file, update.data(), update.size(), 0) !=
                                        static_cast<ssize_t>(update.size())) {
    perror("memory file");
    exit(1);
  }
}

bool LibVncClientPlayer::decode()
{
  resetStreams();
  lseek(m_file, 0, SEEK_SET);
  // Bytes still buffered from the last run would otherwise be read before the file's.
  m_client->buffered = 0;
  m_client->bufoutptr = m_client->buf;
  bool ok = HandleRFBServerMessage(m_client);
  // total_out counts from a stream's start, and resetStreams() ended the old streams, so the sum
  // covers this decode alone.
  m_inflated = 0;
  if (m_client->decompStreamInited) {
    m_inflated += m_client->decompStream.total_out;
  }
  for (int i = 0; i < 4; i++) {
    if (m_client->zlibStreamActive[i]) {
      m_inflated += m_client->zlibStream[i].total_out;
    }
  }
  return ok;
}

void LibVncClientPlayer::resetStreams()
{
  if (m_client->decompStreamInited) {
    inflateEnd(&m_client->decompStream);
    m_client->decompStreamInited = FALSE;
  }
  for (int i = 0; i < 4; i++) {
    if (m_client->zlibStreamActive[i]) {
      inflateEnd(&m_client->zlibStream[i]);
      m_client->zlibStreamActive[i] = FALSE;
    }
  }
}
