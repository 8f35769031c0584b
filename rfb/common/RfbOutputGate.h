#ifndef RFB_COMMON_RFBOUTPUTGATE_H
#define RFB_COMMON_RFBOUTPUTGATE_H

#include "rfb/common/BufferedOutputStream.h"
#include "rfb/common/Channel.h"
#include "rfb/common/DataOutputStream.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/Lockable.h"

#include <memory>

// The writing side of one RFB connection. Every sender of a protocol message takes the gate
// with an AutoLock, writes the whole message, calls flush() and releases the gate, so messages
// of different threads never interleave. Writes into a closed channel are dropped quietly.
class RfbOutputGate : public DataOutputStream, public Lockable
{
public:
  // Shares the channel with the input gate (RfbInputGate::getChannel()).
  explicit RfbOutputGate(std::shared_ptr<Channel> channel);
  // Writes into a stream that the caller keeps alive for the gate's lifetime.
  explicit RfbOutputGate(OutputStream *stream);
  // Flushes what is buffered.
  virtual ~RfbOutputGate();

  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }
  // Writes out the buffered bytes.
  void flush() override;

private:
  std::shared_ptr<Channel> m_channel;
  std::unique_ptr<BufferedOutputStream> m_buffer;
  LocalMutex m_mutex;
};

#endif
