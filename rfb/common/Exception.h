#ifndef RFB_COMMON_EXCEPTION_H
#define RFB_COMMON_EXCEPTION_H

#include "rfb/common/StringStorage.h"

#include <exception>
#include <string>

// The base of every failure that the remote-desktop code throws. Threads catch it at their
// outermost level.
class Exception : public std::exception
{
public:
  Exception();
  // A null message gives the empty text.
  Exception(const wchar_t *message);
  virtual ~Exception();

  const wchar_t *getMessage() const { return m_message.getString(); }
  // The message as UTF-8, for diagnostics outside the remote-desktop code.
  const char *what() const noexcept override { return m_utf8.c_str(); }

protected:
  void setMessage(const wchar_t *message);

private:
  StringStorage m_message;
  std::string m_utf8;
};

#endif
