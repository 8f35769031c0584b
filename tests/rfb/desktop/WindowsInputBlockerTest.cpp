// The member's own keyboard and mouse ("Xvfb keyboard", "Xvfb mouse", driven by XTest device
// events) against a viewer's input through XTest.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PrivateXServer.h"
#include "rfb/common/Exception.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/LocalActivityGate.h"
#include "rfb/desktop/WindowsInputBlocker.h"
#include "rfb/desktop/WindowsUserInput.h"
#include "support/RequirePeer.h"
#include "TestXClient.h"

namespace {

const uint32_t XK_a = 'a', XK_m = 'm';
const int KEYCODE_b = 56;

// Waits (up to 10 s) until the condition holds; whether it did.
bool eventually(const std::function<bool()> &condition)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class WindowsInputBlockerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LocalActivityGate::reset();
    const std::string error = m_server.start();
    VELMAR_REQUIRE_PEER(error.empty(), "Xvfb: " << error);
    m_client.reset(new TestXClient(m_server.name()));
    ASSERT_TRUE(m_client->isOpen());
    m_input.reset(new WindowsUserInput(nullptr, false, &m_log, m_server.name()));
    m_blocker.reset(
      new WindowsInputBlocker(&m_log, m_server.name(), [this] { return m_now.load(); }));
  }

  void TearDown() override
  {
    m_blocker.reset();
    LocalActivityGate::reset();
  }

  // What the desktop does with a viewer's key: dropped while a gate is set.
  void viewerTypes(uint32_t keySym)
  {
    if (!LocalActivityGate::isRemoteInputBlocked()) {
      m_input->setKeyboardEvent(keySym, true);
      m_input->setKeyboardEvent(keySym, false);
    }
  }

  bool clientGetsViewerKey()
  {
    viewerTypes(XK_a);
    m_input->setKeyboardEvent(XK_m, true);
    m_input->setKeyboardEvent(XK_m, false);
    for (const TestXClient::Event &e : m_client->eventsUntilRelease(XK_m)) {
      if (e.kind == TestXClient::Event::KEY_PRESS && e.keySym == XK_a) {
        return true;
      }
    }
    return false;
  }

  PrivateXServer m_server;
  LogWriter m_log{nullptr};
  std::atomic<uint64_t> m_now{100000};
  std::unique_ptr<TestXClient> m_client;
  std::unique_ptr<WindowsUserInput> m_input;
  std::unique_ptr<WindowsInputBlocker> m_blocker;
};

TEST_F(WindowsInputBlockerTest, ViewerInputNeverCountsAsLocal)
{
  const uint64_t remoteBefore = m_blocker->remoteEventCount();
  const Point at(300, 300);
  m_input->setMouseEvent(&at, 1);
  m_input->setMouseEvent(&at, 0);
  viewerTypes(XK_a);
  // Two button and two key events come from the XTest devices.
  ASSERT_TRUE(eventually([&] { return m_blocker->remoteEventCount() >= remoteBefore + 4; }));
  EXPECT_EQ(m_blocker->localEventCount(), 0u);
  EXPECT_EQ(m_blocker->getLastInputTime(), 0u);
  EXPECT_FALSE(LocalActivityGate::isRemoteInputBlocked());
}

TEST_F(WindowsInputBlockerTest, LocalInputHoldsViewersOffForTheGateTime)
{
  struct Case
  {
    const char *device;
    std::function<bool(TestXClient *)> act;
  };
  const Case cases[] = {
    {"Xvfb keyboard", [](TestXClient *c) { return c->localKey(KEYCODE_b); }},
    {"Xvfb mouse", [](TestXClient *c) { return c->localButton(1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    const uint64_t start = m_now.fetch_add(10000) + 10000;
    const uint64_t localBefore = m_blocker->localEventCount();
    ASSERT_TRUE(c.act(m_client.get()));
    ASSERT_TRUE(eventually([&] { return m_blocker->localEventCount() >= localBefore + 2; }));
    EXPECT_EQ(m_blocker->getLastInputTime(), start);
    EXPECT_TRUE(LocalActivityGate::localActivity());
    EXPECT_FALSE(clientGetsViewerKey());

    // Still held at the gate time itself; the short gate has gone by then.
    m_now.store(start + WindowsInputBlocker::LOCAL_GATE_MS);
    ASSERT_TRUE(
      eventually([] { return !LocalActivityGate::duplicationActivity(); }));
    EXPECT_TRUE(LocalActivityGate::localActivity());
    EXPECT_FALSE(clientGetsViewerKey());
    // The cursor detector, which saw no pointer move, lets go of its own hold: the gate stays
    // shut at once, with no moment in which a viewer's key could pass.
    LocalActivityGate::setLocalActivity(true, LocalActivityGate::POINTER_DETECTOR);
    LocalActivityGate::setLocalActivity(false, LocalActivityGate::POINTER_DETECTOR);
    EXPECT_TRUE(LocalActivityGate::localActivity());
    EXPECT_TRUE(LocalActivityGate::isRemoteInputBlocked());

    m_now.store(start + WindowsInputBlocker::LOCAL_GATE_MS + 1);
    ASSERT_TRUE(eventually([] { return !LocalActivityGate::isRemoteInputBlocked(); }));
    EXPECT_TRUE(clientGetsViewerKey());
    // The viewer's own keys did not set it again.
    EXPECT_EQ(m_blocker->getLastInputTime(), start);
    EXPECT_FALSE(LocalActivityGate::isRemoteInputBlocked());
  }
}

TEST_F(WindowsInputBlockerTest, BlockerOperations)
{
  EXPECT_THROW(WindowsInputBlocker(&m_log, m_server.name()), Exception);
  // Blocking switched off (the desktop's configuration): remote input is always allowed.
  m_blocker->setKeyboardBlocking(false);
  m_blocker->setMouseBlocking(false);
  m_blocker->setSoftKeyboardBlocking(false, 1000);
  m_blocker->setSoftMouseBlocking(false, 1000);
  m_blocker->correctLastTime(m_now.load());
  EXPECT_TRUE(m_blocker->remoteInputAllowed());
  // Soft blocking: allowed once the time-out has passed since the last local input.
  m_blocker->setSoftMouseBlocking(true, 1000);
  EXPECT_FALSE(m_blocker->remoteInputAllowed());
  m_now.fetch_add(1000);
  EXPECT_TRUE(m_blocker->remoteInputAllowed());
  // Only later times correct the last input time.
  const uint64_t last = m_blocker->getLastInputTime();
  m_blocker->correctLastTime(last - 1);
  EXPECT_EQ(m_blocker->getLastInputTime(), last);
  m_blocker->correctLastTime(last + 5);
  EXPECT_EQ(m_blocker->getLastInputTime(), last + 5);
  // Local input is never swallowed, even with hard blocking on.
  m_blocker->setKeyboardBlocking(true);
  ASSERT_TRUE(m_client->localKey(KEYCODE_b));
  bool seen = false;
  m_input->setKeyboardEvent(XK_m, true);
  m_input->setKeyboardEvent(XK_m, false);
  for (const TestXClient::Event &e : m_client->eventsUntilRelease(XK_m)) {
    seen = seen || (e.kind == TestXClient::Event::KEY_PRESS && e.keySym == 'b');
  }
  EXPECT_TRUE(seen);
}

} // namespace
