#ifndef RFB_COMMON_ZLIBINFLATER_H
#define RFB_COMMON_ZLIBINFLATER_H

#include <cstddef>
#include <memory>
#include <vector>

// One continuous zlib inflate stream (one per decoder stream). The user sets the input and the
// unpacked size it expects, then calls inflate(); the output array is reused and only grown.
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

  const char *getOutput() const { return m_output.data(); }
  // The bytes produced by the last inflate().
  size_t getOutputSize() const { return m_outputSize; }

private:
  ZLibInflater(const ZLibInflater &) = delete;
  ZLibInflater &operator=(const ZLibInflater &) = delete;

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  const char *m_input;
  size_t m_inputLength;
  size_t m_unpackedSize;
  std::vector<char> m_output;
  size_t m_outputSize;
  bool m_broken;
};

#endif
