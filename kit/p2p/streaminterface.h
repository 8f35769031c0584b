// A byte stream that reports its events on one rtc thread (the thread the
// stream belongs to). Reads and writes never wait: a stream that cannot take
// or give bytes at the moment answers SR_BLOCK and fires SE_WRITE or SE_READ
// once it can.
#ifndef KIT_P2P_STREAMINTERFACE_H_
#define KIT_P2P_STREAMINTERFACE_H_

#include <stddef.h>

#include "kit/base/sigslot.h"

namespace rtc {

enum StreamState { SS_CLOSED, SS_OPENING, SS_OPEN };

enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };

// Event bits of SignalEvent.
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  virtual ~StreamInterface() {}

  virtual StreamState GetState() const = 0;
  // On the stream's thread. |read| / |written| get the byte count on
  // SR_SUCCESS; |error| an errno value on SR_ERROR (ENOTCONN while the stream
  // is still connecting). Either out pointer may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                            int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len,
                             size_t* written, int* error) = 0;
  // Ends the stream: the peer sees the end of the stream after the bytes
  // written before. No events fire after Close, and the caller forgets the
  // stream. A stream that goes away without Close having been called fires
  // SE_CLOSE first, on its thread, so that nobody keeps a stale pointer.
  virtual void Close() = 0;

  // (stream, event bits, error) on the stream's thread. Holders may connect
  // and disconnect from any thread.
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface() {}

 private:
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;
};

}  // namespace rtc

#endif  // KIT_P2P_STREAMINTERFACE_H_
