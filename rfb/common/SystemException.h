#ifndef RFB_COMMON_SYSTEMEXCEPTION_H
#define RFB_COMMON_SYSTEMEXCEPTION_H

#include "rfb/common/Exception.h"

// A failed system call, carrying its errno value and the system's English description.
// With a non-zero code the message reads "<message> (system error: <error text>)", the error
// text being "<description> (error code <code>)".
class SystemException : public Exception
{
public:
  // Takes the current errno, without a message.
  SystemException();
  // Takes the current errno.
  SystemException(const wchar_t *message);
  SystemException(const wchar_t *message, int errcode);
  virtual ~SystemException();

  int getErrorCode() const { return m_errcode; }
  const wchar_t *getSystemErrorDescription() const { return m_systemMessage.getString(); }

private:
  void createMessage(const wchar_t *userMessage, int errcode);

  StringStorage m_systemMessage;
  int m_errcode;
};

#endif
