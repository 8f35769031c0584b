#ifndef RFB_COMMON_ZLIBINFLATER_H
#define RFB_COMMON_ZLIBINFLATER_H

#include <cstddef>
#include <memory>

// One continuous zlib inflate stream (one per decoder stream). The user sets the input and the
// unpacked size it expects, then calls inflate(); the output array is reused, only
// grown and never cleared.
// Failures throw ZLibException and leave the stream unusable.
class ZLibInflater
{
public:
  // The largest unpacked size accepted for one call (a whole 8K frame in 32 bits fits).
  static const size_t MAX_UNPACKED_SIZE = static_cast<size_t>(256) << 20;

  ZLibInflater();
  virtual ~ZLibInflater();

  // The input must stay valid until inflate() returns.
  void setInput(const char *input, size_t length);
  void setUnpackedSize(size_t size) { m_unpackedSize = size; }
  void inflate();
  // Starts a new stream (as a new connection would), keeping the output array; also makes a
  // stream usable again after a failure.
  void reset();

  const char *getOutput() const { return m_output.get(); }
  // The bytes produced by the last inflate().
  size_t getOutputSize() const { return m_outputSize; }

private:
  ZLibInflater(const ZLibInflater &) = delete;
  ZLibInflater &operator=(const ZLibInflater &) = delete;

  void readHeader();

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  const char *m_input;
  size_t m_inputLength;
  size_t m_unpackedSize;
  // Grown only, never zero-filled: inflate() writes what is read back.
  std::unique_ptr<char[]> m_output;
  size_t m_outputCapacity;
  size_t m_outputSize;
  bool m_broken;
  // The stream's two-byte header, checked here: the data after it is inflated raw, without
  // the running checksum that only the stream's end (never reached on a connection) would use.
  unsigned char m_header[2];
  size_t m_headerBytes;
};

#endif
