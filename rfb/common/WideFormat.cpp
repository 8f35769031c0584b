/*
 * Formats wide text by walking the format once: vformat() copies literal runs, parses each
 * specification into a Spec and lets convert() fetch the matching argument. Numbers go through
 * cFormat(), which rebuilds a narrow format for snprintf; strings and characters are decoded here
 * and filled by pad(). The argument list is passed by reference through all the helpers, so each
 * read moves the one shared position, and a "*" width or precision must be read before the value
 * it applies to. An unknown conversion ends the work, because the type of its argument, and so the
 * place of the later ones, is unknown.
 */
#include "rfb/common/WideFormat.h"

#include "rfb/common/Utf8Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

// Widths and precisions beyond this are clamped, so that no format allocates without bound.
const int MAX_FIELD = 1 << 20;

// For integer conversions None, Int32 and LongDouble all take the default branch and read a plain
// int.
enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, Int32, LongDouble };

struct Spec
{
  // Holds only '+', ' ', '#' and '0'. The '-' flag lives in leftAlign because a negative "*" width
  // sets it too.
  std::string flags;
  bool leftAlign = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: a string with precision 0 prints
  // nothing.
  int precision = -1;
  Length length = Length::None;
  bool narrow = false;  // h / S / C: the string or character argument is narrow
  bool wide = false;    // l / w: explicitly wide
  wchar_t conversion = 0;
};

// Counts wchar_t units and fills with blanks only, so the '0' flag has no effect on strings: width
// 5 with "abc" adds two blanks. Longer text is never cut.
void pad(std::wstring *out, const std::wstring &text, const Spec &spec)
{
  size_t width = static_cast<size_t>(spec.width);
  size_t fill = text.size() < width ? width - text.size() : 0;
  if (!spec.leftAlign) {
    out->append(fill, L' ');
  }
  out->append(text);
  if (spec.leftAlign) {
    out->append(fill, L' ');
  }
}

// Formats one numeric argument with the C library; the result is ASCII.
template <typename T>
std::wstring cFormat(const Spec &spec, const char *lengthMod, T value)
{
  // For example, "%08I64d" arrives with flags "0", width 8 and lengthMod "ll", and becomes
  // "%08lld".
  std::string fmt = "%" + spec.flags;
  if (spec.leftAlign) {
    fmt += '-';
  }
  if (spec.width > 0) {
    fmt += std::to_string(spec.width);
  }
  if (spec.precision >= 0) {
    fmt += '.' + std::to_string(spec.precision > MAX_FIELD ? MAX_FIELD : spec.precision);
  }
  fmt += lengthMod;
  fmt += static_cast<char>(spec.conversion);

  // Numbers always use the C locale's digits and decimal point.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  // uselocale() switches the calling thread only, and the previous locale must be restored before
  // returning, or this thread's later output would change as well.
  locale_t previous = (cLocale != (locale_t)0) ? uselocale(cLocale) : (locale_t)0;
  char small[64];
  int n = snprintf(small, sizeof(small), fmt.c_str(), value);
  std::string text;
  // snprintf returns the length it needs without the terminator, so up to 63 characters fit here;
  // a longer result is formatted again into n + 1 bytes. A negative result leaves the text empty.
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    snprintf(&big.front(), big.size(), fmt.c_str(), value);
    text.assign(&big.front(), static_cast<size_t>(n));
  }
  if (previous != (locale_t)0) {
    uselocale(previous);
  }
  return std::wstring(text.begin(), text.end());
}

std::wstring signedArg(const Spec &spec, va_list &args)
{
  switch (spec.length) {
  case Length::Long: return cFormat(spec, "l", va_arg(args, long));
  case Length::LongLong: return cFormat(spec, "ll", va_arg(args, long long));
  case Length::IntMax: return cFormat(spec, "j", va_arg(args, intmax_t));
  case Length::Size: return cFormat(spec, "z", va_arg(args, ssize_t));
  case Length::PtrDiff: return cFormat(spec, "t", va_arg(args, ptrdiff_t));
  // A char or short passed through "..." is promoted to int, so int is what must be read; the "hh"
  // then narrows it, and 300 prints as 44.
  case Length::Char: return cFormat(spec, "hh", va_arg(args, int));
  case Length::Short: return cFormat(spec, "h", va_arg(args, int));
  default: return cFormat(spec, "", va_arg(args, int));
  }
}

std::wstring unsignedArg(const Spec &spec, va_list &args)
{
  switch (spec.length) {
  case Length::Long: return cFormat(spec, "l", va_arg(args, unsigned long));
  case Length::LongLong: return cFormat(spec, "ll", va_arg(args, unsigned long long));
  case Length::IntMax: return cFormat(spec, "j", va_arg(args, uintmax_t));
  case Length::Size: return cFormat(spec, "z", va_arg(args, size_t));
  case Length::PtrDiff: return cFormat(spec, "t", va_arg(args, ptrdiff_t));
  case Length::Char: return cFormat(spec, "hh", va_arg(args, unsigned int));
  case Length::Short: return cFormat(spec, "h", va_arg(args, unsigned int));
  default: return cFormat(spec, "", va_arg(args, unsigned int));
  }
}

std::wstring wideString(const Spec &spec, const wchar_t *s)
{
  if (s == nullptr) {
    s = L"(null)";
  }
  size_t n = 0;
  size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  // The limit is tested before the unit is read, so with a precision the text needs no terminator
  // within that many units.
  while (n < limit && s[n] != L'\0') {
    n++;
  }
  return std::wstring(s, n);
}

std::wstring narrowString(const Spec &spec, const char *s)
{
  if (s == nullptr) {
    s = "(null)";
  }
  size_t n = 0;
  // Precision counts bytes here but units in wideString(): precision 2 on "a" followed by a
  // two-byte character gives just "a".
  size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  while (n < limit && s[n] != '\0') {
    n++;
  }
  if (n == limit) {
    // Cut by the precision: never leave half a character behind.
    n = Utf8Codec::completePrefix(s, n);
  }
  return Utf8Codec::toWide(s, n);
}

// Reads "*" or digits; a negative "*" value is returned as such.
int readNumber(const wchar_t *&p, va_list &args, bool *present)
{
  *present = false;
  if (*p == L'*') {
    p++;
    *present = true;
    return va_arg(args, int);
  }
  long value = 0;
  while (*p >= L'0' && *p <= L'9') {
    *present = true;
    // Once value passes this bound further digits are skipped but not added, so a long run of
    // nines stays at 999999999, which vformat() clamps to MAX_FIELD when it is a width.
    if (value <= INT32_MAX / 10) {
      value = value * 10 + (*p - L'0');
    }
    p++;
  }
  return static_cast<int>(value < INT32_MAX ? value : INT32_MAX);
}

void readLength(const wchar_t *&p, Spec *spec)
{
  // Longer prefixes are tested before the shorter ones they begin with: "hh" before "h", "ll"
  // before "l", "I64" and "I32" before "I". A later unit is read only when the one before it
  // matched, so the tests never run past the terminator. Without a match p stays put.
  if (p[0] == L'h' && p[1] == L'h') {
    spec->length = Length::Char;
    p += 2;
  } else if (p[0] == L'h') {
    spec->length = Length::Short;
    spec->narrow = true;
    p++;
  } else if (p[0] == L'l' && p[1] == L'l') {
    spec->length = Length::LongLong;
    p += 2;
  } else if (p[0] == L'l' || p[0] == L'w') {
    spec->length = Length::Long;
    spec->wide = true;
    p++;
  } else if (p[0] == L'L') {
    spec->length = Length::LongDouble;
    p++;
  } else if (p[0] == L'q' || (p[0] == L'I' && p[1] == L'6' && p[2] == L'4')) {
    spec->length = Length::LongLong;
    p += (p[0] == L'q') ? 1 : 3;
  } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
    spec->length = Length::Int32;
    p += 3;
  } else if (p[0] == L'I') {
    spec->length = Length::PtrDiff;
    p++;
  } else if (p[0] == L'j') {
    spec->length = Length::IntMax;
    p++;
  } else if (p[0] == L'z') {
    spec->length = Length::Size;
    p++;
  } else if (p[0] == L't') {
    spec->length = Length::PtrDiff;
    p++;
  }
}

// Formats one conversion; returns false for an unknown one.
bool convert(std::wstring *out, Spec &spec, va_list &args)
{
  switch (spec.conversion) {
  case L'd':
  case L'i':
    out->append(signedArg(spec, args));
    return true;
  case L'u':
  case L'o':
  case L'x':
  case L'X':
    out->append(unsignedArg(spec, args));
    return true;
  case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
    if (spec.length == Length::LongDouble) {
      out->append(cFormat(spec, "L", va_arg(args, long double)));
    } else {
      out->append(cFormat(spec, "", va_arg(args, double)));
    }
    return true;
  case L'p':
    out->append(cFormat(spec, "", va_arg(args, void *)));
    return true;
  // The pointer is consumed to keep later arguments in step, but nothing is written through it.
  case L'n':
    (void)va_arg(args, void *);
    return true;
  case L's':
  case L'S': {
    // So %s, %ls and %lS read wide text, while %S and %hs read narrow text.
    bool narrow = spec.narrow || (spec.conversion == L'S' && !spec.wide);
    std::wstring text = narrow ? narrowString(spec, va_arg(args, const char *))
                               : wideString(spec, va_arg(args, const wchar_t *));
    pad(out, text, spec);
    return true;
  }
  case L'c':
  case L'C': {
    bool narrow = spec.narrow || (spec.conversion == L'C' && !spec.wide);
    wchar_t c;
    if (narrow) {
      unsigned char byte = static_cast<unsigned char>(va_arg(args, int));
      // A byte from 0x80 up is no complete UTF-8 character by itself, so it becomes U+FFFD.
      c = byte < 0x80 ? static_cast<wchar_t>(byte) : Utf8Codec::REPLACEMENT;
    } else {
      c = static_cast<wchar_t>(va_arg(args, wint_t));
    }
    pad(out, std::wstring(1, c), spec);
    return true;
  }
  default:
    return false;
  }
}

}  // namespace

std::wstring WideFormat::format(const wchar_t *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  std::wstring text = vformat(fmt, args);
  va_end(args);
  return text;
}

std::wstring WideFormat::vformat(const wchar_t *fmt, va_list ap)
{
  std::wstring out;
  if (fmt == nullptr) {
    return out;
  }
  va_list args;
  // Reading from a copy leaves the caller's list where it was. It also gives the helpers a real
  // va_list to bind to, as a parameter decays to a pointer where va_list is an array type.
  va_copy(args, ap);
  const wchar_t *p = fmt;
  while (*p != L'\0') {
    if (*p != L'%') {
      const wchar_t *start = p;
      while (*p != L'\0' && *p != L'%') {
        p++;
      }
      out.append(start, p);
      continue;
    }
    const wchar_t *specStart = p;
    p++;
    if (*p == L'%') {
      out.push_back(L'%');
      p++;
      continue;
    }
    Spec spec;
    for (;; p++) {
      if (*p == L'-') {
        spec.leftAlign = true;
      } else if (*p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
        spec.flags += static_cast<char>(*p);
      } else {
        break;
      }
    }
    bool present;
    int width = readNumber(p, args, &present);
    if (width < 0) {
      spec.leftAlign = true;
      // The lower bound is tested first because negating the smallest int would overflow. A "*"
      // width of -5 becomes left alignment with width 5.
      width = (width < -MAX_FIELD) ? MAX_FIELD : -width;
    }
    spec.width = width > MAX_FIELD ? MAX_FIELD : width;
    if (*p == L'.') {
      p++;
      int precision = readNumber(p, args, &present);
      // A '.' without digits reads as precision 0, while a negative "*" value counts as no
      // precision.
      spec.precision = precision < 0 ? -1 : precision;
    }
    readLength(p, &spec);
    spec.conversion = *p;
    // The rest of the format is copied unformatted from the '%' on: L"%d %y %d" with 1 gives "1 %y
    // %d".
    if (*p == L'\0' || !convert(&out, spec, args)) {
      out.append(specStart);
      break;
    }
    p++;
  }
  va_end(args);
  return out;
}
