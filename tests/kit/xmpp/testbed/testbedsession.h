#ifndef TESTS_KIT_XMPP_TESTBED_TESTBEDSESSION_H_
#define TESTS_KIT_XMPP_TESTBED_TESTBEDSESSION_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/thread.h"
#include "kit/xmpp/xmpppump.h"

namespace buzz {

// The running testbed, as its run folder describes it ($VELMAR_TESTBED).
struct TestbedInfo {
  std::string address;
  std::string domain;
  std::string rooms;
  std::string pubsub;
  std::string ca_file;
  int xmpp_port = 0;
  int untrusted_port = 0;
  int wronghost_port = 0;
  std::map<std::string, std::string> xmpp_passwords;  // user -> MD5 text

  // Empty when the description cannot be read.
  static std::string Load(TestbedInfo* info);
};

// The current thread as an rtc thread for the life of the object, with a
// loop that runs its messages until a condition holds.
class TestThread {
 public:
  TestThread();
  ~TestThread();
  // Runs messages until |done| or 10 s have passed; returns |done|().
  bool RunUntil(const std::function<bool()>& done, int max_ms = 10000);
  rtc::Thread* thread() { return &thread_; }

 private:
  rtc::Thread thread_;
};

// One XMPP session of a testbed account on the current thread, recording
// its state reports, forced-offline reports and the bytes it sent.
class TestbedSession : public sigslot::has_slots<> {
 public:
  TestbedSession(const TestbedInfo& info, const std::string& user);

  // Starts the login; |port| 0 is the normal XMPP port.
  void Login(int port = 0, const std::string& password = std::string());
  XmppClient* client() { return pump_->client(); }
  XmppPump* pump() { return pump_.get(); }
  const Jid& jid() const { return jid_; }
  bool open() const {
    return !states.empty() && states.back() == XmppEngine::STATE_OPEN;
  }
  bool closed() const {
    return !states.empty() && states.back() == XmppEngine::STATE_CLOSED;
  }
  int closes() const;

  std::vector<XmppEngine::State> states;
  int forced_offline = 0;
  std::string sent;
  XmppEngine::Error error = XmppEngine::ERROR_NONE;

 private:
  void OnState(XmppEngine::State state);
  void OnForced() { ++forced_offline; }
  void OnOutput(const char* bytes, int len) { sent.append(bytes, len); }

  const TestbedInfo& info_;
  std::string user_;
  Jid jid_;
  std::unique_ptr<XmppPump> pump_;
  XmppClient* client_ = nullptr;
};

}  // namespace buzz

#endif  // TESTS_KIT_XMPP_TESTBED_TESTBEDSESSION_H_
