#ifndef BENCH_STREAMRECORDER_H
#define BENCH_STREAMRECORDER_H

#include <cstdint>
#include <vector>

// Records the FramebufferUpdate that libvncserver sends for a whole frame in one encoding.
struct RecordedUpdate
{
  // From the message type byte to the end of the update.
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
  // The server's PIXEL_FORMAT (16 bytes as sent in ServerInit).
  uint8_t pixelFormat[16] = {};
  // The frame that was served, in that pixel format.
  std::vector<uint8_t> frame;
};

// Photo: the photograph of bench/PhotoFrame.h.
enum class FrameKind { Desktop, Photo };

// Serves a width x height frame of that kind with libvncserver on a local port, connects as
// a plain RFB client asking for the given encodings, and keeps the first update's bytes.
RecordedUpdate recordUpdate(FrameKind kind, int width, int height,
                            const std::vector<int32_t> &encodings);

#endif
