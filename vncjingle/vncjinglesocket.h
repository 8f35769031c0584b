#ifndef VNCJINGLE_VNCJINGLESOCKET_H_
#define VNCJINGLE_VNCJINGLESOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/streaminterface.h"
#include "rfb/common/Channel.h"
#include "vncjingle/tunnelringbuffer.h"

// The remote-desktop byte channel over one tunnel stream.
//
// The stream lives on the owner thread (the tunnel's thread, or the
// signalling thread for accepted tunnels); the RFB reader and writers call
// read and write from threads of their own. Bytes pass through two rings of
// 2 MiB: the owner thread fills the receive ring from the stream and drains
// the send ring into it; everything that touches the stream runs on the owner
// thread, reached by posted messages.
//
// The owner thread never waits for the reader: when the receive ring is
// full it stops reading the stream (whose window then holds the peer back)
// and the reader wakes it again once it has made room.
//
// A peer close, a transport error or an end of stream reaches the reader as
// -1 once the bytes still buffered are read: never as data (a byte standing
// for the end would be parsed as a message). Writes after close are dropped
// and still report their length.
//
// The socket is created on the owner thread (or before the stream fires its
// first event) and may be deleted on any thread other than one the owner
// thread waits for; it never deletes the stream, and closes it only when
// close() was called (a close still queued is not lost with the socket).
class VncJingleSocket : public Channel,
                        public sigslot::has_slots<>,
                        public rtc::MessageHandler {
 public:
  static constexpr size_t kBufferSize = 0x200000;
  static constexpr size_t kReadChunk = 32768;
  static constexpr size_t kWritePiece = 2000;

  // Message ids on the owner thread; any other id is ignored.
  enum { MSG_FLUSH = 0, MSG_CLOSE = 1, MSG_PUMP = 0x100 };

  // |keep_thread|, when given, is the owner thread's share that this socket
  // holds until its destructor has left the thread (then the thread may
  // stop); such a socket must not be deleted on its owner thread.
  VncJingleSocket(rtc::StreamInterface* stream, rtc::Thread* owner_thread,
                  std::shared_ptr<rtc::Thread> keep_thread = nullptr);
  ~VncJingleSocket() override;

  // Waits until at least one byte has arrived and returns what there is, up
  // to |length|, as every channel does (the viewer reads ahead); -1 (errno
  // EWOULDBLOCK) once the socket is closed and drained.
  ptrdiff_t read(void* buffer, size_t length) override;
  // Queues the bytes (waiting for room) and returns |length|.
  ptrdiff_t write(const void* buffer, size_t length) override;
  void flush() override {}
  // Ends the socket from any thread: blocked and later reads fail at once,
  // the stream is closed on the owner thread.
  void close() override;

  void OnMessage(rtc::Message* msg) override;

  rtc::Thread* owner_thread() const { return owner_thread_.load(); }

 private:
  void OnStreamEvent(rtc::StreamInterface* stream, int events, int error);
  void ReadFromStream();
  void FlushSend();
  void CloseStream();
  // After the reader made room: wakes the owner when it holds the stream back.
  void MadeRoom();

  rtc::StreamInterface* stream_;  // owner thread only
  std::unique_ptr<TunnelRingBuffer> recv_;
  std::unique_ptr<TunnelRingBuffer> send_;
  std::atomic<rtc::Thread*> owner_thread_;
  std::atomic<bool> flush_posted_{false};
  std::atomic<bool> read_held_{false};
  std::atomic<bool> close_requested_{false};
  std::vector<uint8_t> chunk_;  // owner thread only
  std::shared_ptr<rtc::Thread> keep_thread_;
};

#endif  // VNCJINGLE_VNCJINGLESOCKET_H_
