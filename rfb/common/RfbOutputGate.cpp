/*
 * Collects outgoing data in a buffer in front of a channel or stream and writes it out under the
 * gate's mutex.
 */
#include "rfb/common/RfbOutputGate.h"

#include "rfb/common/AutoLock.h"

RfbOutputGate::RfbOutputGate(std::shared_ptr<Channel> channel)
  : DataOutputStream(nullptr),
    m_channel(std::move(channel)),
    m_buffer(new BufferedOutputStream(m_channel.get()))
{
  // The base is constructed before m_buffer exists, so it starts with null and gets its target
  // here.
  m_outputStream = m_buffer.get();
}

RfbOutputGate::RfbOutputGate(OutputStream *stream)
  : DataOutputStream(nullptr),
    m_buffer(new BufferedOutputStream(stream))
{
  m_outputStream = m_buffer.get();
}

RfbOutputGate::~RfbOutputGate()
{
  AutoLock guard(&m_mutex);
  m_buffer.reset();  // flushes while the channel is still held
}

void RfbOutputGate::flush()
{
  // Senders call this while holding the gate, so m_mutex must let its owner lock it again.
  AutoLock guard(&m_mutex);
  m_buffer->flush();
}
