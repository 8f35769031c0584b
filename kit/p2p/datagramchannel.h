// An unreliable packet transport between two peers for one media content:
// one stream of a libnice agent (RFC 5245) with component 1 for RTP and
// component 2 for RTCP, with STUN and TURN from the allocator's port
// configuration, as the tunnel channel has.
//
// Threads: the agent lives on the network thread (its GLib context runs the
// agent); the media engine builds its nicesrc/nicesink on that same agent
// there. The session side (Start, SetRemote, the destructor and the
// signalling signals) is the signalling thread. The two may be the same.
//
// Gathering waits for StartGathering: a receiver must be attached to the
// agent's components before the first checks arrive, or the host checks of
// the peer go unanswered.
#ifndef KIT_P2P_DATAGRAMCHANNEL_H_
#define KIT_P2P_DATAGRAMCHANNEL_H_

#include <mutex>
#include <string>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/transportinfo.h"

typedef struct _NiceAgent NiceAgent;

namespace cricket {

class DatagramChannel : public rtc::MessageHandler {
 public:
  static const int kRtpComponent = 1;
  static const int kRtcpComponent = 2;
  static const int kComponents = 2;

  DatagramChannel(const std::string& content_name, rtc::Thread* network_thread,
                  rtc::Thread* signal_thread);
  // On the signalling thread; ends the agent on the network thread first.
  ~DatagramChannel() override;

  const std::string& content_name() const { return content_name_; }
  rtc::Thread* network_thread() const { return network_thread_; }

  // Signalling thread: creates the agent and its stream (done when this
  // returns); gathering starts with StartGathering.
  void Start(const PortConfiguration& config, bool controlling);
  // Any thread.
  void StartGathering();
  // Signalling thread: the peer's credentials and candidates.
  void SetRemote(const TransportInfo& remote);

  // Network thread: the agent and stream for nicesrc/nicesink; null/0
  // before Start and after teardown.
  NiceAgent* agent() const { return agent_; }
  unsigned stream_id() const { return stream_id_; }

  // Any thread.
  bool writable(int component) const;
  // The selected pair of the RTP component as a "Conn[...]" text; empty
  // before ICE chose one.
  std::string connection_text() const;

  // Signalling-thread signals.
  sigslot::signal2<DatagramChannel*, const TransportInfo&> SignalCandidatesReady;
  // A component's writability changed: (channel, component, writable).
  sigslot::signal3<DatagramChannel*, int, bool> SignalWritableState;
  // No usable candidate, or ICE failed before it ever connected.
  sigslot::signal1<DatagramChannel*> SignalFailed;

  // Network-thread signal, for the media engine: the same changes, as they
  // happen. Connect and disconnect it on the network thread.
  sigslot::signal3<DatagramChannel*, int, bool> SignalNetworkWritableState;

  void OnMessage(rtc::Message* msg) override;

 private:
  class Glue;
  friend class Glue;

  void DoCreate(const PortConfiguration& config, bool controlling);
  void DoGather();
  void DoSetRemote();
  void DoTeardown();
  void OnGatheringDone();
  void OnComponentState(unsigned component, unsigned state);
  void PostFailed();

  const std::string content_name_;
  rtc::Thread* network_thread_;
  rtc::Thread* signal_thread_;

  mutable std::mutex state_mutex_;
  bool writable_[kComponents + 1] = {};  // guarded by state_mutex_
  std::string connection_text_;          // guarded by state_mutex_

  // Network thread only.
  PortConfiguration config_;
  NiceAgent* agent_ = nullptr;
  unsigned stream_id_ = 0;
  bool gather_started_ = false;
  bool gathered_ = false;
  TransportInfo remote_;
  bool remote_set_ = false;
  bool remote_applied_ = false;
  bool ever_connected_ = false;
  bool failed_ = false;
  bool torn_down_ = false;
};

}  // namespace cricket

#endif  // KIT_P2P_DATAGRAMCHANNEL_H_
