/*
 * Ties the channel's lifetime to the stream that reads from it through a raw pointer.
 */
#include "rfb/common/RfbInputGate.h"

RfbInputGate::RfbInputGate(Channel *channel)
  : RfbInputGate(std::shared_ptr<Channel>(channel))
{
}

// The base is initialised before m_channel, so get() runs before the pointer is moved away.
RfbInputGate::RfbInputGate(std::shared_ptr<Channel> channel)
  : DataInputStream(channel.get()),
    m_channel(std::move(channel))
{
}

RfbInputGate::~RfbInputGate()
{
  close();
}

void RfbInputGate::close()
{
  if (m_channel) {
    m_channel->close();
  }
}
