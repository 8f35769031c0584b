/*
 * Implements a wide string over a vector that holds the text followed by one terminating zero.
 * Edits therefore work on the range before end() - 1 and leave the terminator in place. Text
 * passed in is copied before the buffer changes, because it may point into that same buffer. Case
 * conversion maps single characters through a locale of its own.
 */
#include "rfb/common/StringStorage.h"

#include "rfb/common/Exception.h"
#include "rfb/common/WideFormat.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace {

// Case mapping that does not follow the process locale: the built-in C.UTF-8 table when it
// exists, plain ASCII otherwise.
locale_t caseLocale()
{
  // Created once on first use and kept for the whole process; a failed creation is kept too, so
  // the ASCII fallback then stays in force.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return loc;
}

wchar_t lower(wchar_t c)
{
  locale_t loc = caseLocale();
  if (loc != (locale_t)0) {
    return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
  }
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

wchar_t upper(wchar_t c)
{
  locale_t loc = caseLocale();
  if (loc != (locale_t)0) {
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
  }
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

}  // namespace

StringStorage::StringStorage()
  : m_buffer(1, L'\0')
{
}

StringStorage::StringStorage(const wchar_t *string)
  : m_buffer(1, L'\0')
{
  setString(string);
}

StringStorage::StringStorage(const StringStorage &other)
  : m_buffer(other.m_buffer)
{
}

StringStorage::~StringStorage()
{
}

StringStorage &StringStorage::operator=(const StringStorage &other)
{
  if (this != &other) {
    m_buffer = other.m_buffer;
  }
  return *this;
}

void StringStorage::setString(const wchar_t *string)
{
  if (string == nullptr) {
    string = L"";
  }
  // The source may point into this text.
  std::vector<wchar_t> copy(string, string + wcslen(string) + 1);
  m_buffer.swap(copy);
}

void StringStorage::appendString(const wchar_t *string)
{
  if (string == nullptr) {
    return;
  }
  // Inserting can move the buffer, so the source is copied first; this makes appending a text to
  // itself work.
  std::vector<wchar_t> tail(string, string + wcslen(string));
  m_buffer.insert(m_buffer.end() - 1, tail.begin(), tail.end());
}

StringStorage &StringStorage::operator+=(const wchar_t *string)
{
  appendString(string);
  return *this;
}

void StringStorage::format(const wchar_t *format, ...)
{
  va_list args;
  va_start(args, format);
  // The result is complete before setString() replaces the buffer, so arguments may point into
  // this text.
  std::wstring text = WideFormat::vformat(format, args);
  va_end(args);
  setString(text.c_str());
}

bool StringStorage::isEqualTo(const StringStorage *other) const
{
  return other != nullptr && other->m_buffer == m_buffer;
}

bool StringStorage::isEqualTo(const wchar_t *other) const
{
  return other != nullptr && wcscmp(getString(), other) == 0;
}

bool StringStorage::isLessThan(const StringStorage *other) const
{
  // Compare units as unsigned values, so the order does not hang on wchar_t's signedness.
  const wchar_t *a = getString();
  const wchar_t *b = other->getString();
  for (;; a++, b++) {
    unsigned int ua = static_cast<unsigned int>(*a);
    unsigned int ub = static_cast<unsigned int>(*b);
    // The terminators take part in the comparison, so a prefix sorts first: "ab" is less than
    // "abc" because 0 is below 'c'.
    if (ua != ub) {
      return ua < ub;
    }
    if (ua == 0) {
      return false;
    }
  }
}

// The result points into this object's buffer, so a later change to the text can invalidate it.
const wchar_t *StringStorage::find(const wchar_t *pattern) const
{
  if (pattern == nullptr) {
    return nullptr;
  }
  return wcsstr(getString(), pattern);
}

bool StringStorage::endsWith(wchar_t c) const
{
  return !isEmpty() && m_buffer[getLength() - 1] == c;
}

// The end index is inclusive: on "hello", start 1 and end 3 give stop 4 and the result "ell". The
// part is built separately, so out may be this object.
void StringStorage::getSubstring(StringStorage *out, size_t start, size_t end) const
{
  size_t length = getLength();
  start = std::min(start, length);
  size_t stop = (end >= length) ? length : end + 1;  // exclusive, without overflow
  if (stop <= start) {
    out->setString(L"");
    return;
  }
  std::vector<wchar_t> part(m_buffer.begin() + start, m_buffer.begin() + stop);
  part.push_back(L'\0');
  out->setString(&part.front());
}

void StringStorage::remove(size_t index, size_t count)
{
  size_t length = getLength();
  // Comparing count with length - index avoids the sum index + count, which could wrap around; the
  // first test keeps the subtraction from going below zero.
  if (index > length || count > length - index) {
    throw Exception(L"An incorrect StringStorage::remove() usage");
  }
  m_buffer.erase(m_buffer.begin() + index, m_buffer.begin() + index + count);
}

void StringStorage::truncate(size_t n)
{
  // n is the number of characters dropped from the end, not the length kept: "hello" with 2
  // becomes "hel", and a larger n empties the text.
  n = std::min(n, getLength());
  m_buffer.erase(m_buffer.end() - 1 - n, m_buffer.end() - 1);
}

void StringStorage::removeChars(const wchar_t *chars, size_t count)
{
  if (chars == nullptr || count == 0) {
    return;
  }
  auto listed = [chars, count](wchar_t c) {
    return c != L'\0' && std::find(chars, chars + count, c) != chars + count;
  };
  // remove_if moves the kept characters forward in their order, and erase drops the leftovers up
  // to the terminator, which stays outside both ranges.
  m_buffer.erase(std::remove_if(m_buffer.begin(), m_buffer.end() - 1, listed), m_buffer.end() - 1);
}

void StringStorage::toLowerCase()
{
  // Each character maps to exactly one, so the length never changes and the conversion can run in
  // place.
  std::transform(m_buffer.begin(), m_buffer.end() - 1, m_buffer.begin(), lower);
}

void StringStorage::toUpperCase()
{
  std::transform(m_buffer.begin(), m_buffer.end() - 1, m_buffer.begin(), upper);
}
