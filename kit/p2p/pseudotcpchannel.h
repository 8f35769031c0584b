// A reliable byte stream between two peers: pseudo-TCP over one ICE
// component of a libnice agent (RFC 5245), with STUN and TURN from the
// allocator's port configuration.
//
// Threads: the agent, the pseudo-TCP socket and the stream interface live on
// the stream thread (its GLib context runs the agent). The session side
// (Start, SetRemote, the destructor, and every signal below) is the
// signalling thread. The two may be the same thread.
//
// Liveness: each side sends a one-byte keep-alive every second; when nothing
// at all has come from the peer for kDeadAfterMs (kit clock), the channel
// reports itself unwritable, as it does when ICE fails. It reports writable
// again on the next packet.
#ifndef KIT_P2P_PSEUDOTCPCHANNEL_H_
#define KIT_P2P_PSEUDOTCPCHANNEL_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/streaminterface.h"
#include "kit/p2p/transportinfo.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _PseudoTcpSocket PseudoTcpSocket;
typedef struct _GSource GSource;

namespace cricket {

class PseudoTcpChannel : public rtc::StreamInterface, public rtc::MessageHandler {
 public:
  // Send and receive window of the pseudo-TCP socket on a long path.
  // (libnice's pseudo-TCP breaks with receive windows above 2 MiB: streams
  // stall or end.)
  static constexpr uint32_t kDefaultWindow = 2 * 1024 * 1024;
  // The windows on a short path, where larger buffers only cost speed.
  static constexpr uint32_t kShortPathWindow = 1024 * 1024;
  // A path whose connectivity checks take this long keeps a whole window in
  // flight.
  static constexpr int kLongPathMs = 25;
  // At most this much is in flight on a path through a TURN relay.
  static constexpr uint32_t kRelayedWindow = 64 * 1024;
  static const int kKeepAliveMs = 1000;
  static const int kDeadAfterMs = 3000;

  PseudoTcpChannel(rtc::Thread* stream_thread, rtc::Thread* signal_thread,
                   uint32_t window = kDefaultWindow);
  // On a stream thread that the channel shares with its owners: the channel's
  // share is held until its agent has closed, so that the TURN allocation is
  // freed even when the thread's other owners go with the channel.
  PseudoTcpChannel(std::shared_ptr<rtc::Thread> stream_thread, rtc::Thread* signal_thread,
                   uint32_t window = kDefaultWindow);
  // On the signalling thread. Ends the stream on its thread first: a stream
  // that was not closed fires SE_CLOSE there.
  ~PseudoTcpChannel() override;

  // Signalling thread: creates the agent and gathers candidates; the
  // controlling side opens the pseudo-TCP connection once ICE connects.
  void Start(const PortConfiguration& config, bool controlling);
  // Signalling thread, before Start: creates the agent and gathers with
  // |config| ahead of a session. Nothing is signalled until Start, which then
  // takes the role and hands out the candidates at once (or as soon as
  // gathering ends); its own configuration is not used.
  void Gather(const PortConfiguration& config);
  // Signalling thread: the peer's credentials and candidates.
  void SetRemote(const TransportInfo& remote);

  // Signalling-thread signals.
  sigslot::signal2<PseudoTcpChannel*, const TransportInfo&> SignalCandidatesReady;
  sigslot::signal2<PseudoTcpChannel*, bool> SignalWritableState;
  // Gathering found no usable candidate (for instance a relay-only channel
  // whose TURN allocation failed), or ICE failed before it ever connected.
  sigslot::signal1<PseudoTcpChannel*> SignalFailed;
  // The stream ended (closed here or by the peer, or broke).
  sigslot::signal1<PseudoTcpChannel*> SignalClosed;

  // rtc::StreamInterface, on the stream thread.
  rtc::StreamState GetState() const override;
  rtc::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                         int* error) override;
  rtc::StreamResult Write(const void* data, size_t data_len, size_t* written,
                          int* error) override;
  void Close() override;

  void OnMessage(rtc::Message* msg) override;

  rtc::Thread* stream_thread() const { return stream_thread_; }

  // Any thread: the candidate types ("host", "srflx", "prflx", "relay") of
  // the pair that ICE chose, local first; empty before it chose one.
  std::pair<std::string, std::string> selected_pair_types() const;
  // Any thread: the stream's send window, the most that it keeps in flight,
  // and its receive window (0 before the stream's socket exists).
  uint32_t send_window() const { return send_window_.load(); }
  uint32_t receive_window() const { return receive_window_.load(); }
  // Any thread: gathering has ended (with candidates or without).
  bool gathering_done() const { return gathering_done_.load(); }
  // A number of its own in this process (a new channel may take the address
  // of one that is gone).
  uint64_t serial() const { return serial_; }

  // Tests: |drop| is asked, on the stream thread, for every pseudo-TCP packet
  // about to be sent, and true loses it. Set it before Start.
  void SetOutgoingFilterForTesting(std::function<bool()> drop);

 private:
  class Glue;
  friend class Glue;

  // Stream thread.
  void DoStart();
  void StartGathered();
  void ReportCandidates(const TransportInfo& info);
  void ReportFailed();
  void DoSetRemote();
  void DoTeardown();
  void OnGatheringDone();
  int ExpectedRelayCandidates();
  void OnNewCandidate(unsigned type);
  void OnComponentState(unsigned state);
  void OnPacket(const char* data, unsigned len);
  void OnTcpOpened();
  void OnTcpReadable();
  void OnTcpWritable();
  void OnTcpClosed(uint32_t error);
  bool SendPacket(const char* data, unsigned len);
  static bool IsDataSegment(const char* data, unsigned len);
  void FeedHeldPackets();
  void AdjustClock();
  void OnClock();
  void CheckLiveness();
  void SetWritable(bool writable);
  void EnlargeSocketBuffers();
  void FitWindowToPath();
  void SetWindows(uint32_t receive, uint32_t send);
  void EndStream(int error);
  void PostToSignal(uint32_t id, bool value = false);

  const uint64_t serial_;
  rtc::Thread* stream_thread_;
  std::shared_ptr<rtc::Thread> stream_thread_share_;
  rtc::Thread* signal_thread_;
  uint32_t window_;
  bool window_fitted_ = false;
  std::atomic<uint32_t> send_window_{0};
  std::atomic<uint32_t> receive_window_{0};
  mutable std::mutex pair_mutex_;
  std::pair<std::string, std::string> pair_types_;

  // Handed from the signalling thread to the stream thread with a message.
  PortConfiguration config_;
  bool controlling_ = false;
  TransportInfo remote_;
  bool remote_set_ = false;

  // Stream thread only.
  NiceAgent* agent_ = nullptr;
  unsigned stream_id_ = 0;
  PseudoTcpSocket* tcp_ = nullptr;
  GSource* clock_source_ = nullptr;
  bool gathered_ = false;
  // Start has come (gathering may have begun before it, through Gather);
  // until then the candidates, or the failure to find any, are kept.
  bool started_ = false;
  TransportInfo gathered_info_;
  bool gathering_failed_ = false;
  std::atomic<bool> gathering_done_{false};
  // Relayed candidates that end gathering before libnice says so (0: none
  // known), and those found.
  int relays_expected_ = 0;
  int relays_found_ = 0;
  bool remote_applied_ = false;
  // When the peer's candidates were given to the agent: its checks began.
  int64_t checks_started_ms_ = 0;
  bool ice_connected_ = false;
  bool ever_connected_ = false;
  bool tcp_opened_ = false;
  std::function<bool()> drop_outgoing_for_testing_;
  // Packets from the peer that came before the agent had chosen a pair.
  static const size_t kMaxHeldPackets = 16;
  std::vector<std::vector<char>> held_;
  bool writable_ = false;
  bool tcp_connect_started_ = false;
  // The socket's acknowledgement delay while the connect's answer is awaited.
  unsigned held_ack_delay_ = 0;
  rtc::StreamState state_ = rtc::SS_OPENING;
  bool closed_by_user_ = false;
  bool close_reported_ = false;
  int64_t last_rx_ = 0;
  bool torn_down_ = false;
};

}  // namespace cricket

#endif  // KIT_P2P_PSEUDOTCPCHANNEL_H_
