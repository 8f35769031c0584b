#ifndef RFB_COMMON_BUFFEREDOUTPUTSTREAM_H
#define RFB_COMMON_BUFFEREDOUTPUTSTREAM_H

#include "rfb/common/DataOutputStream.h"
#include "rfb/common/OutputStream.h"

#include <cstddef>

// Collects small writes in a 1400-byte buffer, so that message headers and single values
// leave in one transport write at flush(); a write that would fill the buffer first writes
// out what is buffered and then goes straight through. The inner stream is not owned.
class BufferedOutputStream : public OutputStream
{
public:
  static const size_t BUFFER_SIZE = 1400;

  explicit BufferedOutputStream(OutputStream *outputStream);
  // Flushes what is buffered.
  virtual ~BufferedOutputStream();

  ptrdiff_t write(const void *buffer, size_t length) override;
  // Writes out the buffered bytes; does not flush the inner stream.
  void flush() override;

  size_t getBufferedCount() const { return m_count; }

private:
  DataOutputStream m_output;
  char m_buffer[BUFFER_SIZE];
  size_t m_count;
};

#endif
