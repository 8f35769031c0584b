/*
 * Runs a JingleInfoTask against a scripted server and checks both the query it sends and the
 * report it makes from the answer. The fixture starts the task and turns its report into plain
 * strings that can be compared as lists. Answers are built by hand around the id of the query that
 * was really sent, because a reply is taken only if its sender and its id fit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/jingleinfotask.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

class JingleInfoFixture : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void Start() {
    task_ = new JingleInfoTask(t_.client());
    // Connected before the task starts, so that a report made during the first run is not missed.
    task_->SignalJingleInfo.connect(this, &JingleInfoFixture::OnInfo);
    task_->RefreshJingleInfoNow();
    task_->Start();
    t_.Run();
  }
  void OnInfo(const std::string& token, const std::vector<std::string>& relays,
              const std::vector<rtc::SocketAddress>& stuns) {
    ++reports_;
    token_ = token;
    relays_ = relays;
    // Cleared on each report: the list shows the latest report, while reports_ counts them all.
    stuns_.clear();
    for (const rtc::SocketAddress& a : stuns)
      stuns_.push_back(a.ToString());
  }

  XmppTestClient t_;
  JingleInfoTask* task_ = nullptr;
  int reports_ = 0;
  // A value no answer here contains, so an empty reported token can be told from no report at all.
  std::string token_ = "unset";
  std::vector<std::string> relays_;
  std::vector<std::string> stuns_;
};

TEST_F(JingleInfoFixture, StunEntriesBecomeAddressesTurnEntriesRelayHosts) {
  Start();
  const XmlElement* query = t_.last_sent();
  ASSERT_TRUE(query);
  EXPECT_EQ("get", query->Attr(QN_TYPE));
  EXPECT_EQ("velmar.test", query->Attr(QN_TO));
  ASSERT_TRUE(query->FirstNamed(QName(NS_EXTDISCO, "services")));
  const std::string id = query->Attr(QN_ID);

  // Not from the server: ignored.
  t_.Inject("<iq type='result' from='mallory@velmar.test/x' id='" + id +
            "'><services xmlns='urn:xmpp:extdisco:2'><service type='turn' "
            "host='evil.example'/></services></iq>");
  EXPECT_EQ(0, reports_);

  // Both turn hosts become relays, whatever their transport. A stun entry without a port gets
  // 3478, and so does the one with 99999, which is over the largest port, 65535. The unknown type
  // ftp and the stun entry without a host are left out.
  t_.Inject(
      "<iq type='result' from='velmar.test' id='" + id +
      "'><services xmlns='urn:xmpp:extdisco:2'>"
      "<service type='stun' host='127.0.0.1' port='3478' transport='udp'/>"
      "<service type='turn' host='127.0.0.2' port='3478' transport='udp' "
      "username='u' password='p'/>"
      "<service type='stun' host='stun.velmar.test'/>"
      "<service type='stun' host='127.0.0.3' port='99999'/>"
      "<service type='turn' host='127.0.0.4' port='3478' transport='tcp'/>"
      "<service type='ftp' host='127.0.0.5'/>"
      "<service type='stun' port='3478'/>"
      "</services></iq>");
  EXPECT_EQ(1, reports_);
  EXPECT_EQ("", token_);
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.4"}), relays_);
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:3478", "stun.velmar.test:3478",
                                      "127.0.0.3:3478"}),
            stuns_);

  // A second answer with the same id is not taken.
  t_.Inject("<iq type='result' from='velmar.test' id='" + id + "'/>");
  EXPECT_EQ(1, reports_);
  // Asking again sends a new query.
  task_->RefreshJingleInfoNow();
  t_.Run();
  EXPECT_NE(id, t_.last_sent()->Attr(QN_ID));
}

TEST_F(JingleInfoFixture, AnErrorAnswerReportsNothing) {
  Start();
  t_.Inject("<iq type='error' from='velmar.test' id='" +
            t_.last_sent()->Attr(QN_ID) + "'/>");
  EXPECT_EQ(0, reports_);
}

}  // namespace
}  // namespace buzz
