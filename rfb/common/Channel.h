#ifndef RFB_COMMON_CHANNEL_H
#define RFB_COMMON_CHANNEL_H

#include "rfb/common/InputStream.h"
#include "rfb/common/OutputStream.h"

// A two-way byte connection, such as a desktop tunnel or a TCP socket.
class Channel : public InputStream, public OutputStream
{
public:
  virtual ~Channel() {}
  // Shuts the transport: blocked and later reads and writes end with failures. Safe to call
  // from any thread, and more than once.
  virtual void close() = 0;
};

#endif
