// Reads the mirror driver's change records from a buffer that the fuzzer fills. Input: the
// reader's index and the driver's counter (each a little-endian signed 32-bit value), then
// records to place: a little-endian 16-bit record index (taken modulo the ring size) and four
// little-endian signed 32-bit edges (left, top, right, bottom). The rest of the buffer is zero.
#include "rfb/desktop/MirrorChangeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int32_t readInt32(const uint8_t *p)
{
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  int32_t out;
  std::memcpy(&out, &v, sizeof(out));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 8) {
    return 0;
  }
  static std::vector<uint8_t> buffer(MirrorChangeBuffer::BUFFER_SIZE);
  std::fill(buffer.begin(), buffer.end(), 0);
  int readIndex = readInt32(data);
  const int32_t counter = readInt32(data + 4);
  std::memcpy(buffer.data(), &counter, sizeof(counter));
  for (size_t at = 8; at + 18 <= size; at += 18) {
    const unsigned int index =
        (static_cast<unsigned int>(data[at]) | static_cast<unsigned int>(data[at + 1]) << 8) %
        MirrorChangeBuffer::RECORD_COUNT;
    int32_t edges[4];
    for (int i = 0; i < 4; i++) {
      edges[i] = readInt32(data + at + 2 + 4 * i);
    }
    std::memcpy(buffer.data() + MirrorChangeBuffer::RECORDS_OFFSET +
                    index * MirrorChangeBuffer::RECORD_SIZE + MirrorChangeBuffer::RECT_OFFSET,
                edges, sizeof(edges));
  }
  const int before = readIndex;
  Region changes;
  int32_t seen = 0;
  const bool accepted = MirrorChangeBuffer::readChanges(buffer.data(), &readIndex, &changes, &seen);
  if (seen != counter) {
    std::abort();
  }
  if (accepted ? readIndex != counter : (readIndex != before || !changes.isEmpty())) {
    std::abort();
  }
  // What the keeper does with the region next: crop it to a screen and list it.
  Rect screen(0, 0, 1920, 1080);
  changes.crop(&screen);
  std::vector<Rect> rects;
  changes.getRectVector(&rects);
  for (const Rect &rect : rects) {
    if (rect.isEmpty() || rect.left < 0 || rect.right > 1920) {
      std::abort();
    }
  }
  return 0;
}
