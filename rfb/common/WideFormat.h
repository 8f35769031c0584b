#ifndef RFB_COMMON_WIDEFORMAT_H
#define RFB_COMMON_WIDEFORMAT_H

#include <cstdarg>
#include <string>

// printf-style formatting of wide format strings with the wide printf meaning of the
// remote-desktop code, independent of the process locale:
//   %s %ls %ws  wide string (wchar_t *)      %c %lc %wc  wide character
//   %S %hs %hS  narrow UTF-8 string (char *) %C %hc      narrow character
//   %d %i %u %o %x %X with hh h l ll j z t, I64, I32 and I (pointer size)
//   %e %f %g %a (L for long double), %p, %%.
// Width, precision (also "*") and the flags are honoured; a string's precision bounds how
// much of it is read, so "%.*S" takes unterminated buffers. A null string prints "(null)",
// %n writes nothing. An unknown conversion ends the formatting: the rest of the format is
// copied as it stands and no further argument is read.
class WideFormat
{
public:
  static std::wstring format(const wchar_t *fmt, ...);
  static std::wstring vformat(const wchar_t *fmt, va_list args);

private:
  WideFormat() = delete;
};

#endif
