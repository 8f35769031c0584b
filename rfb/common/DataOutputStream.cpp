/*
 * Turns typed values into bytes, most significant first, and passes them to the inner stream. Each
 * typed writer builds its bytes and hands them to writeFully(), which repeats write() until the
 * inner stream has taken them or stops accepting. Nothing is buffered here.
 */
#include "rfb/common/DataOutputStream.h"

DataOutputStream::DataOutputStream(OutputStream *outputStream)
  : m_outputStream(outputStream)
{
}

DataOutputStream::~DataOutputStream()
{
}

ptrdiff_t DataOutputStream::write(const void *buffer, size_t length)
{
  return m_outputStream->write(buffer, length);
}

void DataOutputStream::flush()
{
  m_outputStream->flush();
}

void DataOutputStream::writeFully(const void *buffer, size_t length)
{
  const char *bytes = static_cast<const char *>(buffer);
  size_t done = 0;
  while (done < length) {
    ptrdiff_t n = write(bytes + done, length - done);
    // A count above the remainder would push done past length, so it ends the loop just as zero or
    // an error does.
    if (n <= 0 || static_cast<size_t>(n) > length - done) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void DataOutputStream::writeUInt8(uint8_t value)
{
  writeFully(&value, 1);
}

void DataOutputStream::writeUInt16(uint16_t value)
{
  // 0x1234 goes out as 12 34, whatever the host's byte order.
  unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  writeFully(b, 2);
}

void DataOutputStream::writeUInt32(uint32_t value)
{
  unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                        static_cast<unsigned char>(value >> 16),
                        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  writeFully(b, 4);
}

void DataOutputStream::writeUInt64(uint64_t value)
{
  // The high half goes first to keep the eight bytes big-endian.
  writeUInt32(static_cast<uint32_t>(value >> 32));
  writeUInt32(static_cast<uint32_t>(value));
}
