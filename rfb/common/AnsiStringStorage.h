#ifndef RFB_COMMON_ANSISTRINGSTORAGE_H
#define RFB_COMMON_ANSISTRINGSTORAGE_H

#include "rfb/common/StringStorage.h"

#include <cstddef>
#include <vector>

// A narrow text in the system's 8-bit code page, which is UTF-8 here; it always ends with one
// terminating zero. Conversions to and from StringStorage keep every character, those beyond
// U+FFFF included; malformed bytes become U+FFFD.
class AnsiStringStorage
{
public:
  AnsiStringStorage();
  // A null pointer gives the empty text.
  AnsiStringStorage(const char *string);
  AnsiStringStorage(const StringStorage *string);
  virtual ~AnsiStringStorage();

  virtual void setString(const char *string);
  void fromStringStorage(const StringStorage *string);
  void toStringStorage(StringStorage *out) const;

  const char *getString() const { return &m_buffer.front(); }
  // Bytes without the terminator.
  size_t getLength() const { return m_buffer.size() - 1; }
  // Bytes including the terminator.
  size_t getSize() const { return m_buffer.size(); }
  bool isEmpty() const { return getLength() == 0; }

  void appendString(const char *string);

private:
  std::vector<char> m_buffer;
};

#endif
