#ifndef RFB_COMMON_ZLIBDEFLATER_H
#define RFB_COMMON_ZLIBDEFLATER_H

#include <cstddef>
#include <memory>
#include <vector>

// One continuous zlib deflate stream at the default level; each deflate() ends with a
// synchronous flush, so the peer can unpack everything sent so far. The output array is reused
// and only grown. Failures throw ZLibException.
class ZLibDeflater
{
public:
  static const size_t MAX_INPUT_SIZE = static_cast<size_t>(256) << 20;

  ZLibDeflater();
  virtual ~ZLibDeflater();

  // The input must stay valid until deflate() returns.
  void setInput(const char *input, size_t length);
  void deflate();

  const char *getOutput() const { return m_output.data(); }
  // The bytes produced by the last deflate().
  size_t getOutputSize() const { return m_outputSize; }

private:
  ZLibDeflater(const ZLibDeflater &) = delete;
  ZLibDeflater &operator=(const ZLibDeflater &) = delete;

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  const char *m_input;
  size_t m_inputLength;
  std::vector<char> m_output;
  size_t m_outputSize;
};

#endif
