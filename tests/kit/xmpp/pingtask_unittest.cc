/*
 * Drives a PingTask with a fake clock, so that periods and deadlines are tested to the millisecond
 * without waiting. The fixture gives the task no message queue; the tests move the clock and wake
 * the task themselves, then run the client so that new stanzas reach the scripted server. Pings
 * are counted from what that server received, and answers are injected with the id of the latest
 * ping.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/base/fakeclock.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/pingtask.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

class PingFixture : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void StartPing(uint32_t period, uint32_t timeout) {
    ping_ = new PingTask(t_.client(), nullptr, period, timeout);
    ping_->SignalPingTimeout.connect(this, &PingFixture::OnTimeout);
    ping_->SignalPingResponse.connect(this, &PingFixture::OnResponse);
    ping_->Start();
    t_.Run();
  }
  // What the delayed wake-up messages do when their time has come.
  void AdvanceAndWake(int64_t millis) {
    clock_.AdvanceTimeMillis(millis);
    // A timeout report ends the task, so from then on ping_ must not be used; the flag set in
    // OnTimeout guards this.
    if (!ping_done_)
      ping_->Wake();
    t_.Run();
  }
  int Pings() {
    int n = 0;
    for (auto& s : t_.server().stanzas())
      n += s->Name() == QN_IQ && s->FirstNamed(QN_PING) ? 1 : 0;
    return n;
  }
  void Answer() {
    // Works only while the ping is the last stanza sent, because the answer takes its id from
    // there.
    const XmlElement* ping = t_.last_sent();
    ASSERT_TRUE(ping && ping->FirstNamed(QN_PING));
    t_.Inject("<iq type='result' from='velmar.test' id='" +
              ping->Attr(QN_ID) + "'/>");
  }
  void OnTimeout() {
    ++timeouts_;
    ping_done_ = true;
  }
  void OnResponse() { ++responses_; }

  // Declared before the client, so the client is created and destroyed while the fake clock is in
  // force.
  rtc::ScopedFakeClock clock_{100000};
  XmppTestClient t_;
  PingTask* ping_ = nullptr;
  bool ping_done_ = false;
  int timeouts_ = 0;
  int responses_ = 0;
};

TEST_F(PingFixture, PingsAtThePeriodAndAnAnswerJustInTimeResetsTheDeadline) {
  StartPing(5000, 5000);
  ASSERT_EQ(1, Pings());
  const XmlElement* ping = t_.last_sent();
  EXPECT_EQ("get", ping->Attr(QN_TYPE));
  EXPECT_FALSE(ping->HasAttr(QN_TO));
  EXPECT_EQ(ping_->task_id(), ping->Attr(QN_ID));

  // One millisecond is left before the 5000 ms timeout when the answer comes.
  AdvanceAndWake(4999);
  Answer();
  EXPECT_EQ(1, responses_);
  EXPECT_EQ(1, Pings());
  AdvanceAndWake(1);  // 5000 ms after the first ping
  EXPECT_EQ(2, Pings());
  EXPECT_EQ(0, timeouts_);
  // Each round answers after 100 ms and then fills up the period, 100 + 4900 = 5000, which brings
  // the next ping. Two pings before the loop and three in it make five; the last one is still
  // open, so there are four responses.
  for (int i = 0; i < 3; ++i) {
    AdvanceAndWake(100);
    Answer();
    AdvanceAndWake(4900);
  }
  EXPECT_EQ(5, Pings());
  EXPECT_EQ(4, responses_);
  EXPECT_EQ(0, timeouts_);
}

TEST_F(PingFixture, AMissedAnswerTimesOutOnceAndEndsTheTask) {
  StartPing(5000, 5000);
  AdvanceAndWake(4999);
  EXPECT_EQ(0, timeouts_);
  // Now 4999 + 1 = 5000 ms have passed. Period and timeout end together, and the timeout wins: no
  // second ping goes out.
  AdvanceAndWake(1);
  EXPECT_EQ(1, timeouts_);
  EXPECT_EQ(1, Pings());
  // The task has ended: no further pings, no second report.
  clock_.AdvanceTimeMillis(20000);
  t_.Run();
  EXPECT_EQ(1, timeouts_);
  EXPECT_EQ(1, Pings());
}

TEST_F(PingFixture, AnErrorAnswerCountsAndForeignAnswersDoNot) {
  StartPing(5000, 5000);
  const std::string id = t_.last_sent()->Attr(QN_ID);
  // From another user, or with another id: not an answer.
  t_.Inject("<iq type='result' from='mallory@velmar.test/x' id='" + id +
            "'/>");
  t_.Inject("<iq type='result' from='velmar.test' id='other'/>");
  EXPECT_EQ(0, responses_);
  // An answer without a sender counts as the server's, and an error shows as well as a result that
  // the connection is alive.
  t_.Inject("<iq type='error' id='" + id + "'/>");
  EXPECT_EQ(1, responses_);
  // Had the error not counted, the first ping would time out at this moment.
  AdvanceAndWake(5000);
  EXPECT_EQ(0, timeouts_);
}

TEST_F(PingFixture, ServerPingsAreAnsweredWhileTheTaskRuns) {
  StartPing(5000, 5000);
  t_.Inject("<iq type='get' from='velmar.test' id='s1'>"
            "<ping xmlns='urn:xmpp:ping'/></iq>");
  const XmlElement* reply = t_.last_sent();
  ASSERT_TRUE(reply);
  EXPECT_EQ("result", reply->Attr(QN_TYPE));
  EXPECT_EQ("s1", reply->Attr(QN_ID));
  EXPECT_EQ("velmar.test", reply->Attr(QN_TO));
  EXPECT_FALSE(reply->FirstElement());
}

TEST_F(PingFixture, APeriodShorterThanTheTimeoutIsRefused) {
  StartPing(1000, 5000);
  // The period of 1000 ms is under the timeout of 5000 ms, so the task sends nothing, not even a
  // first ping.
  EXPECT_EQ(0, Pings());
  EXPECT_TRUE(t_.server().stanzas().empty());
}

}  // namespace
}  // namespace buzz
