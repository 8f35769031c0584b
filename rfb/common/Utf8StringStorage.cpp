/*
 * Keeps raw UTF-8 bytes and converts at the edges: a wide text is encoded on construction, while
 * toStringStorage() decodes only when called, so malformed bytes stay as received until then.
 */
#include "rfb/common/Utf8StringStorage.h"

#include "rfb/common/Exception.h"
#include "rfb/common/UnicodeStringStorage.h"
#include "rfb/common/Utf8Codec.h"

#include <string>

Utf8StringStorage::Utf8StringStorage()
{
}

Utf8StringStorage::Utf8StringStorage(const std::vector<char> *bytes)
{
  if (bytes != nullptr) {
    m_buffer = *bytes;
  }
}

Utf8StringStorage::Utf8StringStorage(const char *bytes, size_t length)
{
  setBytes(bytes, length);
}

Utf8StringStorage::Utf8StringStorage(const StringStorage *string)
{
  if (string != nullptr) {
    std::string bytes = Utf8Codec::toUtf8(string->getString(), string->getLength());
    m_buffer.assign(bytes.begin(), bytes.end());
  }
}

Utf8StringStorage::~Utf8StringStorage()
{
}

void Utf8StringStorage::setBytes(const char *bytes, size_t length)
{
  if (bytes == nullptr) {
    m_buffer.clear();
  } else {
    m_buffer.assign(bytes, bytes + length);
  }
}

void Utf8StringStorage::toStringStorage(StringStorage *out) const
{
  UnicodeStringStorage unicode(Utf8Codec::toWide(getBuffer(), m_buffer.size()));
  // Only an empty buffer gives length 0, since a bad byte still yields one U+FFFD; a buffer that
  // starts with a zero byte passes and gives the empty text.
  if (unicode.getLength() == 0) {
    throw Exception(L"Cannot convert a string from the UTF8 format");
  }
  unicode.toStringStorage(out);
}
