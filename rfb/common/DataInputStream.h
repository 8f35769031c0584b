#ifndef RFB_COMMON_DATAINPUTSTREAM_H
#define RFB_COMMON_DATAINPUTSTREAM_H

#include "rfb/common/InputStream.h"
#include "rfb/common/StringStorage.h"

#include <cstddef>
#include <cstdint>

// Reads big-endian (RFB order) typed values from an inner stream, which it does not own.
// Every read either delivers all requested bytes or throws IOException: a failed read, a
// read that delivers nothing (the peer has gone) and a stream that claims more bytes than
// were asked for all end the connection.
class DataInputStream : public InputStream
{
public:
  // The longest UTF-8 text readUTF8() accepts by default.
  static const size_t DEFAULT_MAX_UTF8_LENGTH = 1 << 20;

  explicit DataInputStream(InputStream *inputStream);
  virtual ~DataInputStream();

  // Forwards to the inner stream.
  ptrdiff_t read(void *buffer, size_t length) override;

  void readFully(void *buffer, size_t length);
  uint8_t readUInt8();
  uint16_t readUInt16();
  uint32_t readUInt32();
  uint64_t readUInt64();
  int8_t readInt8() { return static_cast<int8_t>(readUInt8()); }
  int16_t readInt16() { return static_cast<int16_t>(readUInt16()); }
  int32_t readInt32() { return static_cast<int32_t>(readUInt32()); }
  int64_t readInt64() { return static_cast<int64_t>(readUInt64()); }

  // Reads a 32-bit length and that many UTF-8 bytes; a length of 0 gives the empty text
  // without reading further. A length past maxLength throws IOException before anything is
  // allocated.
  void readUTF8(StringStorage *out, size_t maxLength = DEFAULT_MAX_UTF8_LENGTH);

protected:
  InputStream *m_inputStream;
};

#endif
