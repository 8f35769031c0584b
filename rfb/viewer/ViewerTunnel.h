#ifndef RFB_VIEWER_VIEWERTUNNEL_H
#define RFB_VIEWER_VIEWERTUNNEL_H

#include "rfb/common/Channel.h"
#include "rfb/common/StringStorage.h"

// Where the viewer core gets its byte channel to a peer's desktop. The desktop tunnels of the
// call client provide it in the program; tests hand in any Channel, such as a TCP connection.
// Both operations are called on the thread that starts or stops the core, and block until done.
class ViewerTunnel
{
public:
  virtual ~ViewerTunnel() {}
  // A new channel to the peer (the caller owns it), or null when none could be opened.
  virtual Channel *openChannel(const StringStorage *peer) = 0;
  // Closes the channel to that peer only (null: the one this viewer opened), so that a read
  // blocked on it fails.
  virtual void closeChannel(const StringStorage *peer) = 0;
};

#endif
