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
    m_outputSize(0)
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
  m_inputLength = input != nullptr ? length : 0;
}

void ZLibDeflater::deflate()
{
  m_outputSize = 0;
  if (m_inputLength > MAX_INPUT_SIZE) {
    throw ZLibException(L"Not enough buffer size for data compression");
  }
  z_stream &z = m_stream->z;
  // At least zlib's own bound, plus room for the flush marker.
  size_t outputSize = std::max(m_inputLength + m_inputLength / 100 + 1024,
                               static_cast<size_t>(deflateBound(&z, m_inputLength)) + 16);
  if (m_output.size() < outputSize) {
    m_output.resize(outputSize);
  }
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input));
  z.avail_in = static_cast<uInt>(m_inputLength);
  z.next_out = reinterpret_cast<Bytef *>(m_output.data());
  z.avail_out = static_cast<uInt>(outputSize);
  uLong totalBefore = z.total_out;

  int result = ::deflate(&z, Z_SYNC_FLUSH);
  size_t left = z.avail_in;
  z.next_in = nullptr;
  z.avail_in = 0;
  // Flushing again with no new input reports that nothing could be done; that is no failure.
  bool idle = result == Z_BUF_ERROR && m_inputLength == 0;
  if (result != Z_OK && !idle) {
    throw ZLibException(L"Deflate method return error");
  }
  if (left != 0) {
    throw ZLibException(L"Not enough buffer size for data compression");
  }
  m_outputSize = static_cast<size_t>(z.total_out - totalBefore);
}
