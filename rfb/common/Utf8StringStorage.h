#ifndef RFB_COMMON_UTF8STRINGSTORAGE_H
#define RFB_COMMON_UTF8STRINGSTORAGE_H

#include "rfb/common/StringStorage.h"

#include <cstddef>
#include <vector>

// Received UTF-8 bytes (no terminator) on their way into a StringStorage.
class Utf8StringStorage
{
public:
  Utf8StringStorage();
  Utf8StringStorage(const std::vector<char> *bytes);
  Utf8StringStorage(const char *bytes, size_t length);
  // Holds the UTF-8 form of a wide text.
  Utf8StringStorage(const StringStorage *string);
  virtual ~Utf8StringStorage();

  void setBytes(const char *bytes, size_t length);
  const char *getBuffer() const { return m_buffer.empty() ? "" : &m_buffer.front(); }
  size_t getSize() const { return m_buffer.size(); }

  // Decodes the bytes strictly (malformed bytes become U+FFFD). Throws Exception when there is
  // nothing to decode.
  void toStringStorage(StringStorage *out) const;

private:
  std::vector<char> m_buffer;
};

#endif
