/*
 * Holds a narrow text in a vector whose last element is the terminating zero. Each constructor
 * starts from that single zero, and the setters build a complete new vector before swapping it in,
 * so setString may even be given the object's own text.
 */
#include "rfb/common/AnsiStringStorage.h"

#include "rfb/common/Utf8Codec.h"

#include <cstring>
#include <string>

AnsiStringStorage::AnsiStringStorage()
  : m_buffer(1, '\0')
{
}

AnsiStringStorage::AnsiStringStorage(const char *string)
  : m_buffer(1, '\0')
{
  setString(string);
}

AnsiStringStorage::AnsiStringStorage(const StringStorage *string)
  : m_buffer(1, '\0')
{
  fromStringStorage(string);
}

AnsiStringStorage::~AnsiStringStorage()
{
}

void AnsiStringStorage::setString(const char *string)
{
  if (string == nullptr) {
    string = "";
  }
  std::vector<char> copy(string, string + strlen(string) + 1);
  m_buffer.swap(copy);
}

void AnsiStringStorage::fromStringStorage(const StringStorage *string)
{
  std::string bytes;
  if (string != nullptr) {
    bytes = Utf8Codec::toUtf8(string->getString(), string->getLength());
  }
  std::vector<char> copy(bytes.begin(), bytes.end());
  copy.push_back('\0');
  m_buffer.swap(copy);
}

void AnsiStringStorage::toStringStorage(StringStorage *out) const
{
  std::wstring wide = Utf8Codec::toWide(getString(), getLength());
  out->setString(wide.c_str());
}

void AnsiStringStorage::appendString(const char *string)
{
  if (string == nullptr) {
    return;
  }
  // Copied first because the string may point into m_buffer, which insert can reallocate.
  std::vector<char> tail(string, string + strlen(string));
  // Inserting before the last element keeps the zero at the end: "ab" plus "cd" becomes "abcd" and
  // one terminator.
  m_buffer.insert(m_buffer.end() - 1, tail.begin(), tail.end());
}
