/*
 * An in-memory stream with a plain string for each direction: Read serves inbound from inbound_pos
 * on, and Write gathers in outbound what write_room lets through. A test sets the fields to script
 * blocking, end of stream or errors. Changing a field signals nothing, so the test calls Fire when
 * the stream's user should react.
 */
#ifndef TESTS_VNCJINGLE_FAKETUNNELSTREAM_H_
#define TESTS_VNCJINGLE_FAKETUNNELSTREAM_H_

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/p2p/streaminterface.h"

// A scripted stream for socket tests. Used on its owner thread only: tests
// reach it through Thread::Invoke.
class FakeTunnelStream : public rtc::StreamInterface {
 public:
  rtc::StreamState GetState() const override { return rtc::SS_OPEN; }

  rtc::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    ++reads;
    if (read_error) {
      if (error) *error = read_error;
      return rtc::SR_ERROR;
    }
    // End of stream shows only once inbound is used up: with 5 bytes left and eos set, reads of 3
    // return 3, then 2, then SR_EOS.
    if (inbound_pos == inbound.size())
      return eos ? rtc::SR_EOS : rtc::SR_BLOCK;
    size_t n = std::min(len, inbound.size() - inbound_pos);
    memcpy(buffer, inbound.data() + inbound_pos, n);
    inbound_pos += n;
    if (read) *read = n;
    return rtc::SR_SUCCESS;
  }

  rtc::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override {
    if (write_error) {
      if (error) *error = write_error;
      return rtc::SR_ERROR;
    }
    // With write_room at 4, a write of 10 takes 4 bytes and the next one blocks until the test
    // raises write_room.
    size_t n = std::min(len, write_room);
    if (n == 0)
      return rtc::SR_BLOCK;
    write_room -= n;
    pieces.push_back(n);
    outbound.append(static_cast<const char*>(data), n);
    if (written) *written = n;
    return rtc::SR_SUCCESS;
  }

  void Close() override { ++closes; }

  void Fire(int events, int error = 0) { SignalEvent(this, events, error); }
  size_t unread() const { return inbound.size() - inbound_pos; }

  std::string inbound;
  size_t inbound_pos = 0;
  bool eos = false;
  int read_error = 0;
  int write_error = 0;
  size_t write_room = static_cast<size_t>(-1);
  std::string outbound;
  std::vector<size_t> pieces;
  int reads = 0;
  int closes = 0;
};

#endif  // TESTS_VNCJINGLE_FAKETUNNELSTREAM_H_
