// Reads typed values, texts and blocks from arbitrary peer bytes through an RfbInputGate, over a
// channel that hands the bytes out in pieces of a fuzzed size and ends with 0 or a failure.
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/Channel.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/common/Exception.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"
#include "tests/fuzz/FuzzChannel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void readAll(DataInputStream *in, RfbOutputGate *out)
{
  for (;;) {
    uint8_t op = in->readUInt8();
    switch (op % 9) {
    case 0: in->readUInt16(); break;
    case 1: in->readUInt32(); break;
    case 2: in->readInt64(); break;
    case 3: {
      StringStorage text;
      in->readUTF8(&text);
      break;
    }
    case 4: {
      std::vector<uint8_t> block(in->readUInt16());
      if (!block.empty()) {
        in->readFully(block.data(), block.size());
      }
      break;
    }
    case 5: {
      StringStorage text;
      in->readUTF8(&text, in->readUInt8());
      break;
    }
    case 6:
      out->writeUInt32(in->readUInt32());
      out->flush();
      break;
    default: in->readInt8(); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  size_t chunk = (data[0] & 0x0F) + 1;
  bool failAtEnd = (data[0] & 0x10) != 0;
  bool throughArray = (data[0] & 0x20) != 0;
  data++;
  size--;
  try {
    if (throughArray) {
      ByteArrayInputStream array(data, size);
      DataInputStream in(&array);
      FuzzChannel sink(nullptr, 0, 1, true);
      RfbOutputGate out(&sink);
      readAll(&in, &out);
    } else {
      RfbInputGate in(new FuzzChannel(data, size, chunk, failAtEnd));
      RfbOutputGate out(in.getChannel());
      readAll(&in, &out);
    }
  } catch (const Exception &) {
    // Every malformed or short input ends with an exception of the family.
  }
  return 0;
}
