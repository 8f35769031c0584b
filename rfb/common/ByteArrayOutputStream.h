#ifndef RFB_COMMON_BYTEARRAYOUTPUTSTREAM_H
#define RFB_COMMON_BYTEARRAYOUTPUTSTREAM_H

#include "rfb/common/OutputStream.h"

#include <cstddef>
#include <vector>

// Collects written bytes in an owned, growing array.
class ByteArrayOutputStream : public OutputStream
{
public:
  explicit ByteArrayOutputStream(size_t initialCapacity = 0);
  virtual ~ByteArrayOutputStream();

  ptrdiff_t write(const void *buffer, size_t length) override;

  const char *getBuffer() const { return m_buffer.data(); }
  size_t size() const { return m_count; }
  // Forgets the written bytes and keeps the array.
  void reset() { m_count = 0; }

private:
  std::vector<char> m_buffer;
  size_t m_count;
};

#endif
