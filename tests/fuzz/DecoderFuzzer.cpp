// One decoder (chosen at build time by FUZZ_DECODER) over arbitrary peer bytes: a pixel format
// and rectangles from the first bytes, then payloads until the data ends. Tight and ZRLE keep
// their zlib streams from rectangle to rectangle, as in a connection.
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/common/Exception.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/viewer/CopyRectDecoder.h"
#include "rfb/viewer/HexTileDecoder.h"
#include "rfb/viewer/RawDecoder.h"
#include "rfb/viewer/RreDecoder.h"
#include "rfb/viewer/TightDecoder.h"
#include "rfb/viewer/ZrleDecoder.h"
#include "tests/support/PixelFormats.h"

#include <cstddef>
#include <cstdint>

namespace {
const int SIZE = 80;

PixelFormat formatFor(uint8_t choice)
{
  PixelFormat pf;
  switch (choice % 4) {
  case 0:
    pf = format332();
    break;
  case 1:
    pf = format565();
    break;
  case 2:
    break;  // 32 bits, depth 24: Tight's three-byte pixels
  default:
    pf.redShift = 0;
    pf.blueShift = 16;
    pf.colorDepth = 32;
    break;
  }
  return pf;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  LogWriter log(nullptr);
  FUZZ_DECODER decoder(&log);
  PixelFormat pf = formatFor(data[0]);
  Dimension dim(SIZE, SIZE);
  FrameBuffer shown;
  FrameBuffer decoding;
  shown.setProperties(&dim, &pf);
  decoding.setProperties(&dim, &pf);
  LocalMutex lock;
  ByteArrayInputStream bytes(data + 1, size - 1);
  DataInputStream input(&bytes);
  try {
    while (bytes.getAvailable() >= 4) {
      int x = input.readUInt8() % SIZE;
      int y = input.readUInt8() % SIZE;
      int w = input.readUInt8() % (SIZE + 1 - x);
      int h = input.readUInt8() % (SIZE + 1 - y);
      Rect rect(x, y, x + w, y + h);
      decoder.process(&input, &shown, &decoding, &rect, &lock, nullptr);
    }
  } catch (const Exception &) {
    // The connection would end here.
  }
  return 0;
}
