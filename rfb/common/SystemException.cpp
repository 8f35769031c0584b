/*
 * Turns an errno value into readable text in two layers: createMessage() keeps the system's error
 * text in m_systemMessage, then gives the base class that text, wrapped in the caller's message
 * when there is one. The constructors without a code read errno as an argument of the delegated
 * call, before the base and the members are built, so building the object cannot change it first.
 * describe() supplies the wording and strips what would break a one-line message.
 */
#include "rfb/common/SystemException.h"

#include "rfb/common/Utf8Codec.h"

#include <cerrno>
#include <cstring>
#include <locale.h>
#include <string.h>

namespace {

// The system's description of an error code in the C locale's English, or the empty text when
// the system does not know the code.
StringStorage describe(int errcode)
{
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  const char *text = (cLocale != (locale_t)0) ? strerror_l(errcode, cLocale) : nullptr;
  // glibc answers an unknown code with "Unknown error <n>" rather than null; 13 is the length of
  // that prefix.
  if (text == nullptr || strncmp(text, "Unknown error", 13) == 0) {
    return StringStorage();
  }
  std::wstring wide = Utf8Codec::toWide(text, strlen(text));
  StringStorage description(wide.c_str());
  const wchar_t breaks[] = {L'\r', L'\n', L'\t'};
  description.removeChars(breaks, 3);
  if (description.endsWith(L'.')) {
    description.truncate(1);
  }
  return description;
}

}  // namespace

SystemException::SystemException()
  : SystemException(nullptr, errno)
{
}

SystemException::SystemException(const wchar_t *message)
  : SystemException(message, errno)
{
}

SystemException::SystemException(const wchar_t *message, int errcode)
  : m_errcode(errcode)
{
  createMessage(message, errcode);
}

SystemException::~SystemException()
{
}

void SystemException::createMessage(const wchar_t *userMessage, int errcode)
{
  bool hasMessage = userMessage != nullptr && userMessage[0] != L'\0';
  if (errcode == 0) {
    m_systemMessage.setString(hasMessage ? userMessage
                                         : L"Thrown a system exception but the program cannot "
                                           L"identify the corresponding system error.");
    setMessage(m_systemMessage.getString());
    return;
  }
  StringStorage description = describe(errcode);
  if (description.isEmpty()) {
    m_systemMessage.format(L"Error code %d", errcode);
  } else {
    m_systemMessage.format(L"%s (error code %d)", description.getString(), errcode);
  }
  if (hasMessage) {
    StringStorage message;
    // For example, L"read" with EIO (5) gives "read (system error: Input/output error (error code
    // 5))".
    message.format(L"%s (system error: %s)", userMessage, m_systemMessage.getString());
    setMessage(message.getString());
  } else {
    setMessage(m_systemMessage.getString());
  }
}
