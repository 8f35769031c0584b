#ifndef RFB_COMMON_IOEXCEPTION_H
#define RFB_COMMON_IOEXCEPTION_H

#include "rfb/common/Exception.h"

// A failed read or write of a byte stream.
class IOException : public Exception
{
public:
  IOException(const wchar_t *message) : Exception(message) {}
};

#endif
