#ifndef RFB_COMMON_UNICODESTRINGSTORAGE_H
#define RFB_COMMON_UNICODESTRINGSTORAGE_H

#include "rfb/common/StringStorage.h"

#include <cstddef>
#include <string>

// A wide buffer of known length that may hold zero units inside, the intermediate form of
// converted text; it becomes a StringStorage up to its first zero unit.
class UnicodeStringStorage
{
public:
  UnicodeStringStorage() {}
  explicit UnicodeStringStorage(const std::wstring &text) : m_buffer(text) {}
  UnicodeStringStorage(const wchar_t *text, size_t length)
    : m_buffer(text != nullptr ? std::wstring(text, length) : std::wstring()) {}

  const wchar_t *getString() const { return m_buffer.c_str(); }
  size_t getLength() const { return m_buffer.size(); }
  void toStringStorage(StringStorage *out) const { out->setString(m_buffer.c_str()); }

private:
  std::wstring m_buffer;
};

#endif
