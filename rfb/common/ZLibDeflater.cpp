/*
 * Compresses data into one reused array through a single deflate stream whose history carries over
 * between calls. append() feeds parts without flushing and counts their output in m_pending;
 * deflate() then adds the input from setInput(), flushes, and publishes the sum as the output
 * size. Both go through run(), which writes behind the pending bytes.
 */
#include "rfb/common/ZLibDeflater.h"

#include "rfb/common/ZLibException.h"

#include <algorithm>
#include <zlib.h>

struct ZLibDeflater::Stream
{
  z_stream z = {};
};

ZLibDeflater::ZLibDeflater()
  : m_stream(new Stream),
    m_input(nullptr),
    m_inputLength(0),
    m_outputSize(0),
    m_pending(0)
{
  if (deflateInit(&m_stream->z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw ZLibException(L"Cannot initialize deflate stream");
  }
}

ZLibDeflater::~ZLibDeflater()
{
  deflateEnd(&m_stream->z);
}

void ZLibDeflater::setInput(const char *input, size_t length)
{
  m_input = input;
  // A null input counts as empty, so deflate() then only flushes what append() left.
  m_inputLength = input != nullptr ? length : 0;
}

void ZLibDeflater::append(const char *input, size_t length)
{
  if (input == nullptr || length == 0) {
    return;
  }
  if (length > MAX_INPUT_SIZE) {
    throw ZLibException(L"Not enough buffer size for data compression");
  }
  // The first append() after a deflate() writes from the start of the array, so the previous
  // output must have been consumed by then.
  m_pending += run(input, length, Z_NO_FLUSH);
}

void ZLibDeflater::deflate()
{
  m_outputSize = 0;
  if (m_inputLength > MAX_INPUT_SIZE) {
    m_pending = 0;
    throw ZLibException(L"Not enough buffer size for data compression");
  }
  size_t produced = run(m_input, m_inputLength, Z_SYNC_FLUSH);
  m_outputSize = m_pending + produced;
  m_pending = 0;
}

size_t ZLibDeflater::run(const char *input, size_t length, int flush)
{
  // For 1000 input bytes the room is at least 1000 + 10 + 1024 = 2034 bytes.
  z_stream &z = m_stream->z;
  // At least zlib's own bound, plus room for the flush marker.
  size_t room = std::max(length + length / 100 + 1024,
                         static_cast<size_t>(deflateBound(&z, length)) + 16);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
  z.avail_in = static_cast<uInt>(length);
  // total_out counts over the whole stream, so this run's output is the difference from here.
  uLong totalBefore = z.total_out;
  size_t produced = 0;
  for (;;) {
    if (m_output.size() - m_pending - produced < room) {
      m_output.resize(m_pending + produced + room);
    }
    // Computed anew in each round, because resize() may have moved the array.
    z.next_out = reinterpret_cast<Bytef *>(m_output.data() + m_pending + produced);
    z.avail_out = static_cast<uInt>(room);
    int result = ::deflate(&z, flush);
    produced = static_cast<size_t>(z.total_out - totalBefore);
    // Flushing again with nothing new reports that nothing could be done; that is no failure.
    bool idle = result == Z_BUF_ERROR && z.avail_in == 0;
    if (result != Z_OK && !idle) {
      z.next_in = nullptr;
      z.avail_in = 0;
      m_pending = 0;
      throw ZLibException(L"Deflate method return error");
    }
    // Data held back by earlier parts can need more room than this part's bound.
    if (z.avail_out != 0 || idle) {
      // Space left over means zlib had nothing more to write; a completely filled room calls for
      // another round.
      break;
    }
  }
  size_t left = z.avail_in;
  z.next_in = nullptr;
  z.avail_in = 0;
  if (left != 0) {
    m_pending = 0;
    throw ZLibException(L"Not enough buffer size for data compression");
  }
  return produced;
}
