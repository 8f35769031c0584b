/*
 * Turns the partial reads of an inner stream into whole values. The typed readers all rest on
 * readFully, which loops until every byte has arrived, and they assemble integers from the high
 * byte down, so the host's byte order does not matter.
 */
#include "rfb/common/DataInputStream.h"

#include "rfb/common/IOException.h"
#include "rfb/common/Utf8StringStorage.h"

#include <vector>

DataInputStream::DataInputStream(InputStream *inputStream)
  : m_inputStream(inputStream)
{
}

DataInputStream::~DataInputStream()
{
}

ptrdiff_t DataInputStream::read(void *buffer, size_t length)
{
  return m_inputStream->read(buffer, length);
}

void DataInputStream::readFully(void *buffer, size_t length)
{
  char *bytes = static_cast<char *>(buffer);
  size_t done = 0;
  while (done < length) {
    ptrdiff_t n = read(bytes + done, length - done);
    // Zero has to count as a failure, or a stream at its end would keep this loop running forever.
    if (n <= 0 || static_cast<size_t>(n) > length - done) {
      throw IOException(L"read data error, connection maybe closed");
    }
    done += static_cast<size_t>(n);
  }
}

uint8_t DataInputStream::readUInt8()
{
  uint8_t value;
  readFully(&value, 1);
  return value;
}

uint16_t DataInputStream::readUInt16()
{
  unsigned char b[2];
  readFully(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t DataInputStream::readUInt32()
{
  unsigned char b[4];
  readFully(b, 4);
  // The bytes are widened before the shift, since a first byte of 0x80 or more would not fit a
  // signed int. Bytes 0, 0, 1, 2 give 258.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

uint64_t DataInputStream::readUInt64()
{
  // The high half is read in its own statement because the operands of | may be evaluated in
  // either order.
  uint64_t high = readUInt32();
  return (high << 32) | readUInt32();
}

void DataInputStream::readUTF8(StringStorage *out, size_t maxLength)
{
  uint32_t length = readUInt32();
  if (length == 0) {
    out->setString(L"");
    return;
  }
  if (length > maxLength) {
    // The text's bytes are still unread at this point, so the stream no longer stands at the start
    // of a value.
    throw IOException(L"The text is longer than allowed");
  }
  std::vector<char> bytes(length);
  readFully(&bytes.front(), length);
  Utf8StringStorage utf8(&bytes);
  utf8.toStringStorage(out);
}
