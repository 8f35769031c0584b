#ifndef TESTS_VNCJINGLE_TUNNELPEER_H_
#define TESTS_VNCJINGLE_TUNNELPEER_H_

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/xmpp/xmpppump.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "vncjingle/callclient.h"
#include "vncjingle/vncjinglesocket.h"

// The testbed's relay information, as the relay task gets it after login:
// STUN and TURN on the testbed's coturn.
cricket::RelayInfo TestbedRelays(const testing_support::TestbedInfo& info);

// One testbed account logged in on a signalling thread of its own, with a
// CallClient whose tunnels use loopback host candidates and the testbed's
// TURN server.
class TunnelPeer : public sigslot::has_slots<> {
 public:
  // Logs in as |user| on |resource|.
  TunnelPeer(const testing_support::TestbedInfo& info, const std::string& user,
             const std::string& resource = "prc");
  ~TunnelPeer() override;

  // Logs in; false when the session did not open in time.
  bool Login();
  // Starts the media of a room with the testbed's relay information, or
  // with |relays|.
  void InitMedia(uint32_t flags, bool wrong_turn_password = false);
  void InitMedia(uint32_t flags, const cricket::RelayInfo& relays,
                 bool wrong_turn_password = false);

  // Runs on the peer's thread right before CallClient::InitMedia (call
  // media, auto-accept and the like).
  void set_configure(std::function<void(CallClient*)> configure) { configure_ = configure; }

  std::string jid() const { return jid_; }
  std::string user() const { return user_; }
  rtc::Thread* thread() { return &thread_; }
  CallClient* call() { return call_.get(); }
  // The logged-in client; on the peer's thread only.
  buzz::XmppClient* xmpp_client() { return pump_->client(); }

  template <class R, class F>
  R On(F f) { return thread_.Invoke<R>(f); }

  // The next socket accepted from a peer, or null after |seconds|.
  VncJingleSocket* NextDesktopSocket(int seconds);

  struct Report {
    std::string jid;
    bool outgoing;
    bool connected;
  };
  std::vector<Report> reports();
  // Waits until a report (full JID, outgoing, connected) has arrived, among
  // the reports from index |from| on.
  bool WaitForReport(const std::string& jid, bool outgoing, bool connected, int seconds,
                     size_t from = 0);

  struct CallReport {
    std::string jid;
    std::string text;
    bool connected;
  };
  std::vector<CallReport> call_reports();
  // Waits until |done| holds for the call reports.
  bool WaitForCallReports(const std::function<bool(const std::vector<CallReport>&)>& done,
                          int seconds);

  // The candidate types (local, remote) of the pair that the channel of each
  // of this peer's live sessions chose.
  std::vector<std::pair<std::string, std::string>> SelectedPairs();
  // The serial numbers of the channels of this peer's live sessions.
  std::vector<uint64_t> Channels();
  // The serial number of the tunnel client's spare channel of the kind
  // (outgoing or accepted) once it has gathered; 0 when none has within
  // |seconds|.
  uint64_t GatheredSpare(bool outgoing, int seconds);

 private:
  void OnSessionCreate(cricket::Session* session, bool received);
  void OnState(buzz::XmppEngine::State state);
  void OnDesktopSocket(VncJingleSocket* socket, std::string peer);
  void OnDesktopState(std::string jid, bool outgoing, bool connected);
  void OnCallState(std::string jid, std::string text, bool connected);

  const testing_support::TestbedInfo& info_;
  std::string user_;
  std::string resource_;
  std::string jid_;
  rtc::Thread thread_;
  std::unique_ptr<buzz::XmppPump> pump_;
  std::unique_ptr<CallClient> call_;
  // Set once: true when the session opened, false when the login ended before.
  std::promise<bool> opened_;
  bool open_reported_ = false;
  buzz::XmppClient* login_client_ = nullptr;  // signalling thread; while it reports
  std::vector<std::string> session_ids_;  // signalling thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VncJingleSocket*> sockets_;
  std::vector<Report> reports_;
  std::vector<CallReport> call_reports_;
  std::function<void(CallClient*)> configure_;
};

#endif  // TESTS_VNCJINGLE_TUNNELPEER_H_
