#ifndef TESTS_FUZZ_FUZZCHANNEL_H
#define TESTS_FUZZ_FUZZCHANNEL_H

#include "rfb/common/Channel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A channel whose peer sends the fuzz input: reads hand it out in pieces of at most `chunk`
// bytes (with `chunk` 0, 1 to 61 bytes as the byte at the read position says), then end with
// 0 (a peer that left) or, with `failAtEnd`, with a failure. Writes are swallowed. close() may
// come from another thread; afterwards every call fails.
class FuzzChannel : public Channel
{
public:
  FuzzChannel(const uint8_t *data, size_t size, size_t chunk, bool failAtEnd)
    : m_data(data), m_size(size), m_chunk(chunk), m_failAtEnd(failAtEnd) {}

  ptrdiff_t read(void *buffer, size_t length) override
  {
    if (m_closed || m_pos >= m_size) {
      return (m_closed || m_failAtEnd) ? -1 : 0;
    }
    size_t piece = m_chunk != 0 ? m_chunk : static_cast<size_t>(1 + m_data[m_pos] % 61);
    size_t n = std::min({length, piece, m_size - m_pos});
    memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<ptrdiff_t>(n);
  }
  ptrdiff_t write(const void *, size_t length) override
  {
    return m_closed ? -1 : static_cast<ptrdiff_t>(length);
  }
  void close() override { m_closed = true; }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_chunk;
  bool m_failAtEnd;
  size_t m_pos = 0;
  std::atomic<bool> m_closed{false};
};

#endif
