/*
 * Keeps the message both as wide text and as UTF-8, converted when it is set, so what() only
 * returns a pointer.
 */
#include "rfb/common/Exception.h"

#include "rfb/common/Utf8Codec.h"

Exception::Exception()
{
}

Exception::Exception(const wchar_t *message)
{
  setMessage(message);
}

Exception::~Exception()
{
}

void Exception::setMessage(const wchar_t *message)
{
  m_message.setString(message);
  m_utf8 = Utf8Codec::toUtf8(m_message.getString(), m_message.getLength());
}
