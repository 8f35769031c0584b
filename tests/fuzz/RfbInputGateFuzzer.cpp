// Reads typed values, texts and blocks from arbitrary peer bytes through an RfbInputGate, over a
// channel that hands the bytes out in pieces of a fuzzed size and ends with 0 or a failure.
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/Channel.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/common/Exception.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class PeerChannel : public Channel
{
public:
  PeerChannel(const uint8_t *data, size_t size, size_t chunk, bool failAtEnd)
    : m_data(data), m_size(size), m_chunk(chunk), m_failAtEnd(failAtEnd) {}

  ptrdiff_t read(void *buffer, size_t length) override
  {
    if (m_closed || m_pos >= m_size) {
      return (m_closed || m_failAtEnd) ? -1 : 0;
    }
    size_t n = std::min({length, m_chunk, m_size - m_pos});
    memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<ptrdiff_t>(n);
  }
  ptrdiff_t write(const void *, size_t length) override
  {
    return m_closed ? -1 : static_cast<ptrdiff_t>(length);
  }
  void close() override { m_closed = true; }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_chunk;
  bool m_failAtEnd;
  size_t m_pos = 0;
  bool m_closed = false;
};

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
      PeerChannel sink(nullptr, 0, 1, true);
      RfbOutputGate out(&sink);
      readAll(&in, &out);
    } else {
      RfbInputGate in(new PeerChannel(data, size, chunk, failAtEnd));
      RfbOutputGate out(in.getChannel());
      readAll(&in, &out);
    }
  } catch (const Exception &) {
    // Every malformed or short input ends with an exception of the family.
  }
  return 0;
}
