#ifndef RFB_VIEWER_AUTHHANDLER_H
#define RFB_VIEWER_AUTHHANDLER_H

#include "rfb/common/DataInputStream.h"
#include "rfb/common/RfbOutputGate.h"

// Runs one authentication scheme on the core's protocol thread; throws AuthException on
// failure.
class AuthHandler
{
public:
  virtual ~AuthHandler() {}
  virtual void authenticate(DataInputStream *input, RfbOutputGate *output) = 0;
};

#endif
