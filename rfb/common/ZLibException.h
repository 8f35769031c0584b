#ifndef RFB_COMMON_ZLIBEXCEPTION_H
#define RFB_COMMON_ZLIBEXCEPTION_H

#include "rfb/common/Exception.h"

// A failure of the zlib compression or decompression.
class ZLibException : public Exception
{
public:
  ZLibException(const wchar_t *message) : Exception(message) {}
};

#endif
