/*
 * Unpacks successive pieces of one zlib stream into a reused array. readHeader() takes the two
 * header bytes off the input, across several calls if need be, and the rest goes to zlib as raw
 * deflate data. setInput() and setUnpackedSize() come before inflate(); once m_broken is set,
 * inflate() throws until reset() succeeds.
 */
#include "rfb/common/ZLibInflater.h"

#include "rfb/common/ZLibException.h"

#include <climits>
#include <zlib.h>

struct ZLibInflater::Stream
{
  z_stream z = {};
};

ZLibInflater::ZLibInflater()
  : m_stream(new Stream),
    m_input(nullptr),
    m_inputLength(0),
    m_unpackedSize(0),
    m_outputCapacity(0),
    m_outputSize(0),
    m_broken(false),
    m_header{0, 0},
    m_headerBytes(0)
{
  // Negative window bits select raw deflate, where zlib expects neither header nor checksum.
  if (inflateInit2(&m_stream->z, -MAX_WBITS) != Z_OK) {
    throw ZLibException(L"Cannot initialize inflate stream");
  }
}

ZLibInflater::~ZLibInflater()
{
  inflateEnd(&m_stream->z);
}

void ZLibInflater::setInput(const char *input, size_t length)
{
  m_input = input;
  m_inputLength = input != nullptr ? length : 0;
}

void ZLibInflater::reset()
{
  m_outputSize = 0;
  z_stream &z = m_stream->z;
  if (inflateReset(&z) != Z_OK) {
    m_broken = true;
    throw ZLibException(L"ZLib stream error");
  }
  m_broken = false;
  // A new stream starts with its own header, which must be read again.
  m_headerBytes = 0;
}

void ZLibInflater::readHeader()
{
  while (m_headerBytes < 2 && m_inputLength > 0) {
    m_header[m_headerBytes++] = static_cast<unsigned char>(*m_input++);
    m_inputLength--;
  }
  if (m_headerBytes < 2) {
    return;
  }
  // For example 0x78 0x9C passes: method 8, window field 7, and 120 * 256 + 156 = 30876 = 31 *
  // 996.
  unsigned cmf = m_header[0];
  unsigned flg = m_header[1];
  // Deflate with a window of at most 32 KiB, and the check bits right.
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0) {
    m_broken = true;
    throw ZLibException(L"Zlib data error");
  }
  if (flg & 0x20) {
    m_broken = true;
    throw ZLibException(L"ZLib need dictionary");
  }
}

void ZLibInflater::inflate()
{
  m_outputSize = 0;
  if (m_broken) {
    throw ZLibException(L"ZLib stream error");
  }
  // Both limits keep the casts to zlib's uInt counters below from cutting off high bits.
  if (m_unpackedSize > MAX_UNPACKED_SIZE || m_inputLength > UINT_MAX) {
    m_broken = true;
    throw ZLibException(L"Not enough buffer size for data decompression");
  }
  size_t outputSize = m_unpackedSize + m_unpackedSize / 100 + 1024;
  if (m_outputCapacity < outputSize) {
    // The old array goes first, so the two never take memory together; the zero capacity stays
    // true if the allocation throws.
    m_output.reset();
    m_outputCapacity = 0;
    m_output.reset(new char[outputSize]);
    m_outputCapacity = outputSize;
  }
  if (m_headerBytes < 2) {
    readHeader();
  }
  z_stream &z = m_stream->z;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input));
  z.avail_in = static_cast<uInt>(m_inputLength);
  z.next_out = reinterpret_cast<Bytef *>(m_output.get());
  // The room follows this call's expected size, not the capacity: 10000 expected bytes give 10000
  // + 100 + 1024 = 11124.
  z.avail_out = static_cast<uInt>(outputSize);
  uLong totalBefore = z.total_out;

  int result = ::inflate(&z, Z_SYNC_FLUSH);
  const wchar_t *error = nullptr;
  switch (result) {
  // The stream is meant to run on across calls, so even a regular end counts as a failure.
  case Z_STREAM_END: error = L"ZLib stream end"; break;
  case Z_NEED_DICT: error = L"ZLib need dictionary"; break;
  case Z_MEM_ERROR: error = L"ZLib memory error"; break;
  case Z_DATA_ERROR: error = L"Zlib data error"; break;
  case Z_STREAM_ERROR: error = L"ZLib stream error"; break;
  default:
    // Z_OK and Z_BUF_ERROR arrive here. Empty input is accepted and yields no new data, while
    // unread input means the output room ran out.
    if (z.avail_in != 0) {
      error = L"Not enough buffer size for data decompression";
    }
    break;
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  if (error != nullptr) {
    m_broken = true;
    throw ZLibException(error);
  }
  m_outputSize = static_cast<size_t>(z.total_out - totalBefore);
}
