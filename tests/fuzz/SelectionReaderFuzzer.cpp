// Drives the selection reader with what an arbitrary selection owner can make the clipboard
// see: property types, formats and announced sizes, values longer or shorter than announced,
// INCR chunks in any order, restarts. The reader must never hold more than its limit.
#include "rfb/desktop/SelectionReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const SelectionReader::Atoms ATOMS = {101, 31, 102};

struct Input
{
  const uint8_t *data;
  size_t size;

  bool empty() const { return size == 0; }
  uint8_t byte()
  {
    if (size == 0) {
      return 0;
    }
    size--;
    return *data++;
  }
  uint32_t u32()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
      v = (v << 8) | byte();
    }
    return v;
  }
};

void check(bool condition)
{
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  Input in = {data, size};
  // A small limit, so that the fuzzer reaches it.
  const size_t limit = 16 + in.byte() * 16;
  SelectionReader reader(ATOMS, limit);
  const uint32_t types[] = {0, ATOMS.utf8String, ATOMS.string, ATOMS.incr, 7};
  SelectionReader::Action last = SelectionReader::DONE;
  while (!in.empty()) {
    switch (in.byte() % 5) {
    case 0: {
      const uint32_t type = types[in.byte() % 5];
      const uint8_t format = static_cast<uint8_t>(in.byte() % 3 == 0 ? 32 : 8);
      // Sizes near the limit are the interesting ones; any 32-bit size is possible.
      const uint8_t kind = in.byte();
      const uint64_t announced = kind < 128 ? kind : (kind < 200 ? limit + kind - 164 : in.u32());
      last = reader.onProperty(type, format, announced);
      break;
    }
    case 1: {
      // A value piece: what the owner actually wrote, which need not match the announcement.
      const size_t length = std::min<size_t>(in.byte() * 4, in.size);
      if (last == SelectionReader::READ) {
        reader.onData(in.data, length);
      }
      in.data += length;
      in.size -= length;
      break;
    }
    case 2:
      reader.finish();
      break;
    case 3: {
      StringStorage text;
      if (reader.takeText(&text)) {
        check(text.getLength() <= limit);
      }
      break;
    }
    default:
      reader.reset();
      break;
    }
    check(reader.bufferedBytes() <= limit);
    check(reader.peakCapacity() <= limit);
  }
  return 0;
}
