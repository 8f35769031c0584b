#ifndef RFB_VIEWER_READAHEADSTREAM_H
#define RFB_VIEWER_READAHEADSTREAM_H

#include "rfb/common/InputStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Serves the protocol's many small reads (a type byte, a pixel, a tile header) from one
// larger read of the inner stream, so that each does not cost a read of the channel. Used by
// one thread; it does not own the inner stream.
class ReadAheadStream : public InputStream
{
public:
  static constexpr size_t BUFFER_SIZE = 64 * 1024;

  explicit ReadAheadStream(InputStream *inner);
  ~ReadAheadStream() override;

  // Returns buffered bytes first; an empty buffer is refilled with whatever the inner stream
  // has (at least one byte), and large reads go straight through.
  ptrdiff_t read(void *buffer, size_t length) override;

private:
  InputStream *m_inner;
  // BUFFER_SIZE bytes, left uninitialised: only what the inner stream wrote is read.
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_position;
  size_t m_end;
};

#endif
