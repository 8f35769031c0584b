#ifndef RFB_COMMON_BROKENHANDLEEXCEPTION_H
#define RFB_COMMON_BROKENHANDLEEXCEPTION_H

#include "rfb/common/Exception.h"

// An invalid window or object handle met by the desktop side.
class BrokenHandleException : public Exception
{
public:
  BrokenHandleException(const wchar_t *message) : Exception(message) {}
};

#endif
