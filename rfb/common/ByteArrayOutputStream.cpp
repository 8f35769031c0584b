/*
 * Appends to a vector whose size is the capacity, while m_count tells how much of it is written.
 */
#include "rfb/common/ByteArrayOutputStream.h"

#include <cstring>

ByteArrayOutputStream::ByteArrayOutputStream(size_t initialCapacity)
  : m_buffer(initialCapacity),
    m_count(0)
{
}

ByteArrayOutputStream::~ByteArrayOutputStream()
{
}

ptrdiff_t ByteArrayOutputStream::write(const void *buffer, size_t length)
{
  if (length > m_buffer.size() - m_count) {
    if (length > m_buffer.max_size() - m_count - 1024) {
      return -1;
    }
    // The extra 1024 bytes let small writes that follow go without another reallocation.
    m_buffer.resize(m_count + length + 1024);
  }
  if (length != 0) {
    memcpy(m_buffer.data() + m_count, buffer, length);
  }
  m_count += length;
  return static_cast<ptrdiff_t>(length);
}
