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
  // Compresses a part of the data of the next deflate() without flushing (the bytes on the
  // wire are the same as for all the data given to deflate() at once): lets the caller hand
  // over its data while it is still in the cache.
  void append(const char *input, size_t length);

  const char *getOutput() const { return m_output.data(); }
  // The bytes produced by the last deflate() and the append() calls before it.
  size_t getOutputSize() const { return m_outputSize; }

private:
  ZLibDeflater(const ZLibDeflater &) = delete;
  ZLibDeflater &operator=(const ZLibDeflater &) = delete;

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  const char *m_input;
  size_t m_inputLength;
  // Runs ::deflate over the input with the given flush mode, the output after `m_pending`
  // bytes; the array grows as needed. Returns the bytes produced.
  size_t run(const char *input, size_t length, int flush);

  std::vector<char> m_output;
  size_t m_outputSize;
  // Output of append() calls not yet ended by deflate().
  size_t m_pending;
};

#endif
