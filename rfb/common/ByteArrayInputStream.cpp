/*
 * Serves reads from a caller's array by counting down the bytes left; a null array counts as
 * empty.
 */
#include "rfb/common/ByteArrayInputStream.h"

#include "rfb/common/IOException.h"

#include <algorithm>
#include <cstring>

ByteArrayInputStream::ByteArrayInputStream(const void *buffer, size_t length)
  : m_buffer(static_cast<const char *>(buffer)),
    m_length(buffer != nullptr ? length : 0),
    m_left(m_length)
{
}

ByteArrayInputStream::~ByteArrayInputStream()
{
}

ptrdiff_t ByteArrayInputStream::read(void *buffer, size_t length)
{
  if (m_left == 0) {
    throw IOException(L"End of stream reached");
  }
  size_t n = std::min(m_left, length);
  // The read position is derived: with 10 bytes in all and 4 left, copying starts at offset 6.
  memcpy(buffer, m_buffer + (m_length - m_left), n);
  m_left -= n;
  return static_cast<ptrdiff_t>(n);
}
