#ifndef TESTS_KIT_P2P_UDPDELAY_H_
#define TESTS_KIT_P2P_UDPDELAY_H_

#include <stddef.h>
#include <stdint.h>

namespace testing_support {

// A long path for UDP in a test process, where the kernel has no netem: the
// program that links udpdelay.cc takes over sendmsg, sendmmsg and sendto.
// While a delay is set, each datagram that the process sends on a UDP socket
// is copied and sent by a thread of the harness |delay_ms| later, from the
// same socket, in the order sent; with a loss rate, that share of them (drawn
// from a generator with a fixed seed) is never sent. The caller is told that
// every datagram left at once. Sockets of other kinds and everything sent
// while no delay is set pass straight through.
//
// Both peers of a test run in one process, so a delay of half the round trip
// on every datagram gives a path of that round trip; through a TURN server on
// the same machine, the hops to and from the server are the long ones.
class UdpDelay {
 public:
  // Sets the path for the datagrams sent from now on. False when the harness
  // could not take over the send functions: a test that needs it fails.
  static bool Set(int delay_ms, double loss_rate = 0, uint32_t seed = 1);
  static void Clear() { Set(0, 0); }
  // Whether sendmsg of this process is the harness's.
  static bool Active();
  // Datagrams held back, and lost on purpose, since the program started.
  static uint64_t delayed();
  static uint64_t lost();
};

// Sets the path for a scope.
class ScopedUdpDelay {
 public:
  ScopedUdpDelay(int delay_ms, double loss_rate = 0) {
    ok_ = UdpDelay::Set(delay_ms, loss_rate);
  }
  ~ScopedUdpDelay() { UdpDelay::Clear(); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace testing_support

#endif  // TESTS_KIT_P2P_UDPDELAY_H_
