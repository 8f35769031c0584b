/*
 * Drives one logged-in XMPP account for tunnel tests: calls from the test thread hand their work
 * to the peer's own signalling thread through Invoke, and events come back through signals. Login
 * has to succeed before InitMedia, which builds the call client on the pump's client, and
 * InitMedia has to run before SelectedPairs, Channels and GatheredSpare, which reach through that
 * call client. The session ids stay on the signalling thread and need no lock. Sockets and reports
 * arrive in callbacks while the test waits elsewhere, so they sit behind mutex_, and changed_
 * wakes the waiting calls after each arrival.
 */
#include "tests/vncjingle/tunnelpeer.h"

#include <stdio.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "kit/base/logging.h"
#include "kit/base/logstream.h"
#include "kit/p2p/session.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/xmppsocket.h"

cricket::RelayInfo TestbedRelays(const testing_support::TestbedInfo& info) {
  std::string address = info.value("TESTBED_ADDRESS");
  cricket::RelayInfo relays;
  relays.relay_hosts = {address};
  relays.stun_addresses = {rtc::SocketAddress(address, cricket::kTurnPort)};
  return relays;
}

// Keeps only a reference to |info|, which must therefore outlive the peer. The thread starts here
// because the later Invoke calls need it running.
TunnelPeer::TunnelPeer(const testing_support::TestbedInfo& info, const std::string& user,
                       const std::string& resource)
    : info_(info), user_(user), resource_(resource) {
  thread_.SetName(user);
  thread_.Start();
}

// The call client goes before the pump, since it was built on the pump's client, and both go on
// the thread that created them. Once the thread has stopped, sockets_ can be walked without the
// lock. It holds just the sockets that NextDesktopSocket never handed out; the others belong to
// their callers.
TunnelPeer::~TunnelPeer() {
  thread_.Invoke<void>([this] {
    call_.reset();
    pump_.reset();
  });
  thread_.Stop();
  for (VncJingleSocket* s : sockets_) delete s;
}

namespace {

// The kit's warnings on standard error as plain text, so that a failed test
// says where a login stopped (the engine names its login step when the
// deadline passes).
class StandardErrorLog : public rtc::LogStream {
 public:
  size_t Write(const char* data, size_t len) override { return fwrite(data, 1, len, stderr); }
  bool PlainText() const override { return true; }
};

// Several peers may log in within one process, and a second stream would print each warning twice.
void LogWarningsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    rtc::LogEntry::AddLogToStream(std::unique_ptr<rtc::LogStream>(new StandardErrorLog),
                                  rtc::LS_WARNING);
  });
}

}  // namespace

// Starts the login on the signalling thread, then blocks the caller until OnState fulfils opened_.
// Call it once per peer: a promise gives out its future a single time, and a second get_future
// throws.
bool TunnelPeer::Login() {
  LogWarningsOnce();
  auto opened = opened_.get_future();
  thread_.Invoke<void>([this] {
    pump_.reset(new buzz::XmppPump(&thread_));
    login_client_ = pump_->client();
    // Connected before DoLogin so that no state change is missed.
    login_client_->SignalStateChange.connect(this, &TunnelPeer::OnState);
    buzz::XmppClientSettings settings;
    settings.set_user(user_);
    settings.set_pass(info_.account(user_).xmpp_password);
    settings.set_resource(resource_);
    settings.set_host(info_.value("TESTBED_DOMAIN"));
    settings.set_server(info_.value("TESTBED_ADDRESS"), 5222);
    // A sanitizer stage running every test at once has once taken more than the client's
    // 30 s for a login to the testbed.
    settings.set_login_timeout_ms(60000);
    rtc::TlsConfig tls;
    tls.extra_ca_file = info_.value("TESTBED_CA");
    pump_->DoLogin(settings, new buzz::XmppSocket(tls));
  });
  // The client's own deadline (above) ends the login first; this only guards the test.
  if (opened.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    fprintf(stderr, "login of %s: no session within 90 s\n", user_.c_str());
    return false;
  }
  if (!opened.get())
    return false;
  // Copied out on the signalling thread, so that jid() can later be read without an Invoke. It
  // stays empty until a login succeeds.
  jid_ = thread_.Invoke<std::string>([this] { return pump_->client()->jid().Str(); });
  return true;
}

// Turns the first OPEN or CLOSED into the result of Login and ignores the states in between. A
// promise accepts one value, so open_reported_ blocks a second: with OPEN followed by CLOSED at
// the end of a session, the CLOSED returns at once.
void TunnelPeer::OnState(buzz::XmppEngine::State state) {
  if (open_reported_)
    return;
  if (state == buzz::XmppEngine::STATE_OPEN) {
    open_reported_ = true;
    opened_.set_value(true);
  } else if (state == buzz::XmppEngine::STATE_CLOSED) {
    // Said at once, with the reason, instead of waiting out the deadline.
    int subcode = 0;
    // The pump forgets a closed client before this report; the client itself is still there.
    const int error = login_client_->GetError(&subcode);
    fprintf(stderr, "login of %s ended before its session opened: error %d, subcode %d\n",
            user_.c_str(), error, subcode);
    open_reported_ = true;
    opened_.set_value(false);
  }
}

void TunnelPeer::InitMedia(uint32_t flags, bool wrong_turn_password) {
  InitMedia(flags, TestbedRelays(info_), wrong_turn_password);
}

void TunnelPeer::InitMedia(uint32_t flags, const cricket::RelayInfo& relays,
                           bool wrong_turn_password) {
  // Capturing by reference is sound because Invoke returns only after the lambda has run.
  thread_.Invoke<void>([&] {
    call_.reset(new CallClient(&thread_, pump_->client(), relays));
    call_->set_portallocator_flags(flags);
    testing_support::TestbedInfo::Account a = info_.account(user_);
    call_->set_turn_credentials(a.turn_user,
                                wrong_turn_password ? std::string("wrong") : a.turn_password);
    call_->set_local_addresses({"127.0.0.1"});
    call_->SignalDesktopSocket.connect(this, &TunnelPeer::OnDesktopSocket);
    call_->SignalDesktopConnectionState.connect(this, &TunnelPeer::OnDesktopState);
    call_->SignalCallConnectionState.connect(this, &TunnelPeer::OnCallState);
    // Comes after the credentials and addresses, so the hook can still change them. A hook set
    // after InitMedia has no effect on this call client.
    if (configure_)
      configure_(call_.get());
    call_->InitMedia();
    // Connected in the same Invoke as InitMedia, before the caller gets control back and can start
    // a session.
    call_->session_manager()->SignalSessionCreate.connect(this, &TunnelPeer::OnSessionCreate);
  });
}

void TunnelPeer::OnSessionCreate(cricket::Session* session, bool received) {
  // Ids are kept instead of pointers because a session may be gone by the time it is asked about;
  // GetSession then gives null and the session is skipped. Outgoing and received sessions are both
  // recorded.
  session_ids_.push_back(session->id());
}

// Pairs come in the order the sessions were created. The list can be shorter than the number of
// sessions, as ended ones and those without a channel add nothing.
std::vector<std::pair<std::string, std::string>> TunnelPeer::SelectedPairs() {
  return thread_.Invoke<std::vector<std::pair<std::string, std::string>>>([this] {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& id : session_ids_) {
      cricket::Session* session = call_->session_manager()->GetSession(id);
      if (session && session->channel())
        pairs.push_back(session->channel()->selected_pair_types());
    }
    return pairs;
  });
}

std::vector<uint64_t> TunnelPeer::Channels() {
  return thread_.Invoke<std::vector<uint64_t>>([this] {
    std::vector<uint64_t> channels;
    for (const std::string& id : session_ids_) {
      cricket::Session* session = call_->session_manager()->GetSession(id);
      if (session && session->channel())
        channels.push_back(session->channel()->serial());
    }
    return channels;
  });
}

// Polls with one short Invoke per round, so the signalling thread is free to gather in between.
// The deadline is checked after the probe, so even |seconds| of 0 looks once. The result 0 stands
// for no spare or one still gathering.
uint64_t TunnelPeer::GatheredSpare(bool outgoing, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const uint64_t serial = thread_.Invoke<uint64_t>([&]() -> uint64_t {
      const cricket::PseudoTcpChannel* spare =
          call_->tunnel_session_client()->spare_channel(outgoing);
      return spare && spare->gathering_done() ? spare->serial() : 0;
    });
    if (serial || std::chrono::steady_clock::now() > deadline)
      return serial;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TunnelPeer::OnDesktopSocket(VncJingleSocket* socket, std::string peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The peer owns the socket from here until NextDesktopSocket hands it out.
  sockets_.push_back(socket);
  changed_.notify_all();
}

void TunnelPeer::OnDesktopState(std::string jid, bool outgoing, bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reports are appended and never removed, so an index into them stays valid for WaitForReport's
  // |from|.
  reports_.push_back(Report{jid, outgoing, connected});
  changed_.notify_all();
}

// Hands out sockets in order of arrival, and the caller must delete what it gets. One that arrived
// before the call is returned without waiting.
VncJingleSocket* TunnelPeer::NextDesktopSocket(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !sockets_.empty(); }))
    return nullptr;
  VncJingleSocket* s = sockets_.front();
  sockets_.erase(sockets_.begin());
  return s;
}

// Returns a copy, as a callback may append at any moment. Its size can be passed as |from| to wait
// for news only: with two reports so far, |from| 2 looks at the third and later ones.
std::vector<TunnelPeer::Report> TunnelPeer::reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

// Searches the whole range and not just the newest report, so a connection that came and went
// between two wake-ups is still found. Nothing is used up: the same call made again succeeds at
// once.
bool TunnelPeer::WaitForReport(const std::string& jid, bool outgoing, bool connected,
                               int seconds, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
    for (size_t i = from; i < reports_.size(); ++i)
      if (reports_[i].jid == jid && reports_[i].outgoing == outgoing &&
          reports_[i].connected == connected)
        return true;
    return false;
  });
}

void TunnelPeer::OnCallState(std::string jid, std::string text, bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  call_reports_.push_back(CallReport{jid, text, connected});
  changed_.notify_all();
}

std::vector<TunnelPeer::CallReport> TunnelPeer::call_reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return call_reports_;
}

// |done| runs on the waiting thread with mutex_ held, so it must not call reports(),
// call_reports() or another method that takes the lock, or it would deadlock. It may run more
// often than call reports arrive, since sockets and desktop reports wake the same condition.
bool TunnelPeer::WaitForCallReports(
    const std::function<bool(const std::vector<CallReport>&)>& done, int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return done(call_reports_); });
}
