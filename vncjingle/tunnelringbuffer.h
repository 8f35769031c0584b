#ifndef VNCJINGLE_TUNNELRINGBUFFER_H_
#define VNCJINGLE_TUNNELRINGBUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// One direction of a tunnel socket: a byte ring with exactly one producer
// thread and one consumer thread.
//
// The producer alone moves the write position and the consumer alone the
// read position; each publishes its position only after the bytes are copied
// (release), and the other side reads it with acquire. Equal positions mean
// empty, so the ring holds at most size - 1 bytes. A closed ring stays
// closed: waiting producers drop their bytes and waiting consumers give up,
// but bytes already in it can still be read.
//
// Waits sleep on a condition variable that every move of a position and the
// close wake, with a 10 ms poll as a safety net.
class TunnelRingBuffer {
 public:
  explicit TunnelRingBuffer(size_t size);
  ~TunnelRingBuffer();

  size_t size() const { return size_; }
  // The most bytes the ring can hold: size - 1.
  size_t capacity() const { return size_ - 1; }

  size_t FreeSpace() const;
  size_t Available() const;

  // Producer: copies up to |length| bytes that fit now and returns how many;
  // never waits. Nothing is written once closed.
  size_t WriteSome(const void* source, size_t length);
  // Producer: waits until |length| bytes fit, then copies them. Returns false
  // (writing nothing) when the ring is closed first or when |length| exceeds
  // the capacity.
  bool Write(const void* source, size_t length);

  // Consumer: copies |length| bytes from the read position. When fewer are
  // readable it waits for them if |wait| is set and the ring is open, and
  // otherwise returns false, copying nothing. With |peek| the bytes stay in
  // the ring (Consume drops them later).
  bool Read(void* destination, size_t length, bool wait, bool peek);
  // Consumer: waits until at least one byte is readable (or the ring is
  // closed), then copies what there is, up to |length|, and returns how
  // many; 0 once the ring is closed and empty.
  size_t ReadSome(void* destination, size_t length);
  // Consumer: drops |length| readable bytes (at most Available()).
  void Consume(size_t length);

  // Either side, any thread.
  void Close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  size_t Readable(size_t read, size_t write) const {
    return write >= read ? write - read : write + size_ - read;
  }
  void Notify();

  const size_t size_;
  std::unique_ptr<uint8_t[]> data_;
  std::atomic<size_t> read_pos_{0};
  std::atomic<size_t> write_pos_{0};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;

  TunnelRingBuffer(const TunnelRingBuffer&) = delete;
  TunnelRingBuffer& operator=(const TunnelRingBuffer&) = delete;
};

#endif  // VNCJINGLE_TUNNELRINGBUFFER_H_
