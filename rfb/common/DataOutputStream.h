#ifndef RFB_COMMON_DATAOUTPUTSTREAM_H
#define RFB_COMMON_DATAOUTPUTSTREAM_H

#include "rfb/common/OutputStream.h"

#include <cstddef>
#include <cstdint>

// Writes big-endian (RFB order) typed values into an inner stream, which it does not own.
// Writes fail quietly: a failed or empty write ends the call, and the broken connection shows
// at the next read.
class DataOutputStream : public OutputStream
{
public:
  explicit DataOutputStream(OutputStream *outputStream);
  virtual ~DataOutputStream();

  ptrdiff_t write(const void *buffer, size_t length) override;
  void flush() override;

  void writeFully(const void *buffer, size_t length);
  void writeUInt8(uint8_t value);
  void writeUInt16(uint16_t value);
  void writeUInt32(uint32_t value);
  void writeUInt64(uint64_t value);
  void writeInt8(int8_t value) { writeUInt8(static_cast<uint8_t>(value)); }
  void writeInt16(int16_t value) { writeUInt16(static_cast<uint16_t>(value)); }
  void writeInt32(int32_t value) { writeUInt32(static_cast<uint32_t>(value)); }
  void writeInt64(int64_t value) { writeUInt64(static_cast<uint64_t>(value)); }

protected:
  OutputStream *m_outputStream;
};

#endif
