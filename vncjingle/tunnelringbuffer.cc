/*
 * Copies bytes without holding the lock: the release and acquire of the two positions order the
 * copies, and the mutex serves the waits and wakes alone. Write waits for room and leaves the copy
 * to WriteSome; ReadSome waits for a first byte and leaves the copy to Read. Whatever moves a
 * position ends in Notify, as does Close, so that a sleeper on the other side checks again.
 */
#include "vncjingle/tunnelringbuffer.h"

#include <string.h>

#include <algorithm>
#include <chrono>

namespace {
const auto kPoll = std::chrono::milliseconds(10);
}  // namespace

// One slot always stays empty, so a size of 1 could hold nothing, and with 0 capacity() would wrap
// round and the modulo below would divide by zero.
TunnelRingBuffer::TunnelRingBuffer(size_t size)
    : size_(std::max<size_t>(size, 2)), data_(new uint8_t[size_]) {}

TunnelRingBuffer::~TunnelRingBuffer() {}

size_t TunnelRingBuffer::FreeSpace() const {
  return capacity() - Available();
}

size_t TunnelRingBuffer::Available() const {
  return Readable(read_pos_.load(std::memory_order_acquire),
                  write_pos_.load(std::memory_order_acquire));
}

void TunnelRingBuffer::Notify() {
  // Taking the lock orders this wake after a waiter's check of its condition.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

size_t TunnelRingBuffer::WriteSome(const void* source, size_t length) {
  if (closed())
    return 0;
  const size_t write = write_pos_.load(std::memory_order_relaxed);
  const size_t read = read_pos_.load(std::memory_order_acquire);
  const size_t count = std::min(length, capacity() - Readable(read, write));
  if (count == 0)
    return 0;
  // The copy may run over the end: with size 8, read 2 and write 6, 3 bytes fit; 2 go to slots 6
  // and 7, 1 to slot 0, and the write position becomes 1.
  const size_t first = std::min(count, size_ - write);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  memcpy(data_.get() + write, src, first);
  memcpy(data_.get(), src + first, count - first);
  write_pos_.store((write + count) % size_, std::memory_order_release);
  Notify();
  return count;
}

bool TunnelRingBuffer::Write(const void* source, size_t length) {
  if (length > capacity())
    return false;
  if (FreeSpace() < length && !closed()) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (FreeSpace() < length && !closed())
      changed_.wait_for(lock, kPoll);
  }
  if (closed())
    return false;
  WriteSome(source, length);
  return true;
}

bool TunnelRingBuffer::Read(void* destination, size_t length, bool wait,
                            bool peek) {
  if (length > capacity())
    return false;
  if (Available() < length && wait && !closed()) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (Available() < length && !closed())
      changed_.wait_for(lock, kPoll);
  }
  const size_t read = read_pos_.load(std::memory_order_relaxed);
  const size_t write = write_pos_.load(std::memory_order_acquire);
  // Checked again because Close ends the wait too; what the ring holds by then is still handed out
  // if it suffices.
  if (Readable(read, write) < length)
    return false;
  const size_t first = std::min(length, size_ - read);
  uint8_t* dst = static_cast<uint8_t*>(destination);
  memcpy(dst, data_.get() + read, first);
  memcpy(dst + first, data_.get(), length - first);
  if (!peek) {
    read_pos_.store((read + length) % size_, std::memory_order_release);
    Notify();
  }
  return true;
}

size_t TunnelRingBuffer::ReadSome(void* destination, size_t length) {
  if (length == 0)
    return 0;
  if (Available() == 0 && !closed()) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (Available() == 0 && !closed())
      changed_.wait_for(lock, kPoll);
  }
  const size_t count = std::min(length, Available());
  if (count == 0)
    return 0;
  // Cannot fall short: only the consumer, this thread, lowers Available().
  Read(destination, count, false, false);
  return count;
}

void TunnelRingBuffer::Consume(size_t length) {
  length = std::min(length, Available());
  const size_t read = read_pos_.load(std::memory_order_relaxed);
  read_pos_.store((read + length) % size_, std::memory_order_release);
  Notify();
}

void TunnelRingBuffer::Close() {
  closed_.store(true, std::memory_order_release);
  Notify();
}
