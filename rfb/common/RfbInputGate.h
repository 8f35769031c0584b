#ifndef RFB_COMMON_RFBINPUTGATE_H
#define RFB_COMMON_RFBINPUTGATE_H

#include "rfb/common/Channel.h"
#include "rfb/common/DataInputStream.h"

#include <memory>

// The reading side of one RFB connection. It owns the channel together with the output gate
// built from getChannel(): destroying the input gate closes the channel, and the channel
// itself goes with the last gate, so the output gate never writes into a deleted channel.
// Read by one thread only; close() may be called from any thread.
class RfbInputGate : public DataInputStream
{
public:
  // Takes ownership of the channel.
  explicit RfbInputGate(Channel *channel);
  explicit RfbInputGate(std::shared_ptr<Channel> channel);
  // Closes the channel.
  virtual ~RfbInputGate();

  // Shared ownership of the channel, for the connection's RfbOutputGate.
  std::shared_ptr<Channel> getChannel() const { return m_channel; }
  // Closes the channel, so that a blocked read ends with IOException.
  void close();

private:
  std::shared_ptr<Channel> m_channel;
};

#endif
