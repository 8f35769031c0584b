// Waits for a channel's gathering, which signals nothing before its Start
// when it gathers ahead.
#ifndef TESTS_KIT_P2P_GATHERINGENDS_H_
#define TESTS_KIT_P2P_GATHERINGENDS_H_

#include <chrono>
#include <thread>

#include "kit/p2p/pseudotcpchannel.h"

namespace testing_support {

// Whether |channel|'s gathering ends within |seconds|.
inline bool GatheringEnds(const cricket::PseudoTcpChannel& channel, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!channel.gathering_done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support

#endif  // TESTS_KIT_P2P_GATHERINGENDS_H_
