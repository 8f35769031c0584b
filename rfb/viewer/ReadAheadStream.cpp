/*
 * Bytes from m_position up to m_end are handed out before the inner stream is read again, so a
 * call may return fewer bytes than asked.
 */
#include "rfb/viewer/ReadAheadStream.h"

#include <algorithm>
#include <cstring>

ReadAheadStream::ReadAheadStream(InputStream *inner)
  : m_inner(inner), m_buffer(new uint8_t[BUFFER_SIZE]), m_position(0), m_end(0)
{
}

ReadAheadStream::~ReadAheadStream()
{
}

ptrdiff_t ReadAheadStream::read(void *buffer, size_t length)
{
  if (length == 0) {
    return 0;
  }
  if (m_position == m_end) {
    // With the buffer empty, a read this large can skip the copy without overtaking bytes that
    // arrived earlier.
    if (length >= BUFFER_SIZE) {
      return m_inner->read(buffer, length);
    }
    ptrdiff_t got = m_inner->read(m_buffer.get(), BUFFER_SIZE);
    if (got <= 0) {
      return got;
    }
    // A stream that claims more than it was asked for has failed.
    if (static_cast<size_t>(got) > BUFFER_SIZE) {
      return -1;
    }
    m_position = 0;
    m_end = static_cast<size_t>(got);
  }
  size_t n = std::min(length, m_end - m_position);
  memcpy(buffer, m_buffer.get() + m_position, n);
  m_position += n;
  return static_cast<ptrdiff_t>(n);
}
