#ifndef RFB_COMMON_STRINGSTORAGE_H
#define RFB_COMMON_STRINGSTORAGE_H

#include <cstddef>
#include <vector>

// A growable wide text that always ends with one terminating zero; the empty text is the
// terminator alone. On Linux wchar_t is UTF-32, so positions and lengths count wchar_t units.
class StringStorage
{
public:
  StringStorage();
  // A null pointer gives the empty text.
  StringStorage(const wchar_t *string);
  StringStorage(const StringStorage &other);
  virtual ~StringStorage();

  StringStorage &operator=(const StringStorage &other);

  // Replaces the text; null gives the empty text.
  virtual void setString(const wchar_t *string);
  void assign(const StringStorage &other) { setString(other.getString()); }

  const wchar_t *getString() const { return &m_buffer.front(); }
  // Units without the terminator.
  size_t getLength() const { return m_buffer.size() - 1; }
  // Bytes including the terminator.
  size_t getSize() const { return m_buffer.size() * sizeof(wchar_t); }
  bool isEmpty() const { return getLength() == 0; }

  // A null pointer appends nothing.
  void appendString(const wchar_t *string);
  StringStorage &operator+=(const wchar_t *string);

  // printf-style formatting with the wide printf meaning (%s and %c wide, %S, %hs and %hc
  // narrow UTF-8, %I64d and the like). Never pass outside text as the format.
  void format(const wchar_t *format, ...);

  // Unit equality; a null text is never equal.
  bool isEqualTo(const StringStorage *other) const;
  bool isEqualTo(const wchar_t *other) const;
  // Ordinal comparison by unit.
  bool isLessThan(const StringStorage *other) const;
  bool operator==(const StringStorage &other) const { return isEqualTo(&other); }
  bool operator!=(const StringStorage &other) const { return !isEqualTo(&other); }
  bool operator<(const StringStorage &other) const { return isLessThan(&other); }

  // The first occurrence of the pattern in the text, or null.
  const wchar_t *find(const wchar_t *pattern) const;
  // False for the empty text, else whether the last unit equals the character.
  bool endsWith(wchar_t c) const;

  // Copies the units start..end inclusive into out; start and end + 1 are clamped to the
  // length, and an end before start gives the empty text.
  void getSubstring(StringStorage *out, size_t start, size_t end) const;

  // Removes count units at index; throws Exception and leaves the text unchanged when
  // index + count passes the length.
  void remove(size_t index, size_t count);
  // Removes the last n units (n clamped to the length).
  void truncate(size_t n);
  // Removes every occurrence of any of the listed units.
  void removeChars(const wchar_t *chars, size_t count);

  void toLowerCase();
  void toUpperCase();

private:
  std::vector<wchar_t> m_buffer;
};

#endif
