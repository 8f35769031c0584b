/*
 * Gathers small writes in a fixed array and passes them on in their original order.
 */
#include "rfb/common/BufferedOutputStream.h"

#include <cstring>

BufferedOutputStream::BufferedOutputStream(OutputStream *outputStream)
  : m_output(outputStream),
    m_count(0)
{
}

BufferedOutputStream::~BufferedOutputStream()
{
  try {
    flush();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

ptrdiff_t BufferedOutputStream::write(const void *buffer, size_t length)
{
  // With 1000 bytes held, 399 more are copied, while 400 cause a flush and go straight through.
  if (length < BUFFER_SIZE - m_count) {
    memcpy(m_buffer + m_count, buffer, length);
    m_count += length;
  } else {
    flush();
    m_output.writeFully(buffer, length);
  }
  return static_cast<ptrdiff_t>(length);
}

void BufferedOutputStream::flush()
{
  size_t count = m_count;
  // Cleared before writing, so a write that throws is not repeated by a later flush or the
  // destructor.
  m_count = 0;
  m_output.writeFully(m_buffer, count);
}
