/*
 * Adds to an exception's message a numeric reason, AUTH_ERROR unless the thrower gives another,
 * which a catcher reads with getReason.
 */
#ifndef RFB_COMMON_AUTHEXCEPTION_H
#define RFB_COMMON_AUTHEXCEPTION_H

#include "rfb/common/Exception.h"

// A failed authentication of an RFB connection.
class AuthException : public Exception
{
public:
  static const int AUTH_ERROR = 1;

  AuthException(const wchar_t *message, int reason = AUTH_ERROR)
    : Exception(message), m_reason(reason) {}

  int getReason() const { return m_reason; }

private:
  int m_reason;
};

#endif
