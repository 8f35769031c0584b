#include "kit/p2p/pseudotcpchannel.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <nice/agent.h>
#include <nice/pseudotcp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "kit/base/logging.h"
#include "kit/base/timeutils.h"
#include "kit/p2p/niceutil.h"

namespace cricket {

namespace {

enum {
  // Stream thread.
  MSG_START = 1,
  MSG_GATHER,
  MSG_SET_REMOTE,
  MSG_KEEPALIVE,
  // Signalling thread.
  MSG_SIG_CANDIDATES,
  MSG_SIG_WRITABLE,
  MSG_SIG_FAILED,
  MSG_SIG_CLOSED,
};

const unsigned kComponent = 1;
const char kKeepAlive = 0;

uint64_t NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

struct StartData : public rtc::MessageData {
  PortConfiguration config;
  bool controlling;
};

}  // namespace

// The C callbacks of libnice and pseudo-TCP, all on the stream thread.
class PseudoTcpChannel::Glue {
 public:
  static void GatheringDone(NiceAgent*, guint, gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnGatheringDone();
  }
  static void NewCandidate(NiceAgent*, NiceCandidate* candidate, gpointer data) {
    if (candidate->component_id == kComponent)
      static_cast<PseudoTcpChannel*>(data)->OnNewCandidate(candidate->type);
  }
  static void ComponentState(NiceAgent*, guint, guint component, guint state,
                             gpointer data) {
    if (component == kComponent)
      static_cast<PseudoTcpChannel*>(data)->OnComponentState(state);
  }
  static void Recv(NiceAgent*, guint, guint component, guint len, gchar* buf,
                   gpointer data) {
    if (component == kComponent)
      static_cast<PseudoTcpChannel*>(data)->OnPacket(buf, len);
  }
  static void Drop(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}
  static void Opened(PseudoTcpSocket*, gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnTcpOpened();
  }
  static void Readable(PseudoTcpSocket*, gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnTcpReadable();
  }
  static void Writable(PseudoTcpSocket*, gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnTcpWritable();
  }
  static void Closed(PseudoTcpSocket*, guint32 error, gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnTcpClosed(error);
  }
  static PseudoTcpWriteResult WritePacket(PseudoTcpSocket*, const gchar* buf,
                                          guint32 len, gpointer data) {
    return static_cast<PseudoTcpChannel*>(data)->SendPacket(buf, len) ? WR_SUCCESS
                                                                       : WR_FAIL;
  }
  static gboolean Clock(gpointer data) {
    static_cast<PseudoTcpChannel*>(data)->OnClock();
    return G_SOURCE_REMOVE;
  }
};

PseudoTcpChannel::PseudoTcpChannel(rtc::Thread* stream_thread,
                                   rtc::Thread* signal_thread, uint32_t window)
    : serial_(NextSerial()),
      stream_thread_(stream_thread),
      signal_thread_(signal_thread),
      window_(window) {}

PseudoTcpChannel::PseudoTcpChannel(std::shared_ptr<rtc::Thread> stream_thread,
                                   rtc::Thread* signal_thread, uint32_t window)
    : PseudoTcpChannel(stream_thread.get(), signal_thread, window) {
  stream_thread_share_ = std::move(stream_thread);
}

PseudoTcpChannel::~PseudoTcpChannel() {
  if (!stream_thread_->Send(this, 0, nullptr) || !torn_down_) {
    // The stream thread has ended: nothing runs there any more.
    DoTeardown();
  }
  ClearPendingMessages();
}

void PseudoTcpChannel::Start(const PortConfiguration& config, bool controlling) {
  StartData* data = new StartData;
  data->config = config;
  data->controlling = controlling;
  stream_thread_->Post(this, MSG_START, data);
}

void PseudoTcpChannel::Gather(const PortConfiguration& config) {
  StartData* data = new StartData;
  data->config = config;
  data->controlling = false;
  stream_thread_->Post(this, MSG_GATHER, data);
}

void PseudoTcpChannel::SetRemote(const TransportInfo& remote) {
  stream_thread_->Post(this, MSG_SET_REMOTE,
                       new rtc::TypedMessageData<TransportInfo>(remote));
}

void PseudoTcpChannel::OnMessage(rtc::Message* msg) {
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  switch (msg->message_id) {
    case 0:  // teardown, sent by the destructor
      DoTeardown();
      break;
    case MSG_START: {
      StartData* start = static_cast<StartData*>(data.get());
      controlling_ = start->controlling;
      started_ = true;
      if (agent_) {
        StartGathered();
      } else {
        config_ = start->config;
        DoStart();
      }
      break;
    }
    case MSG_GATHER:
      if (!agent_ && !started_) {
        config_ = static_cast<StartData*>(data.get())->config;
        DoStart();
      }
      break;
    case MSG_SET_REMOTE:
      remote_ = static_cast<rtc::TypedMessageData<TransportInfo>*>(data.get())->data();
      remote_set_ = true;
      DoSetRemote();
      break;
    case MSG_KEEPALIVE:
      CheckLiveness();
      break;
    case MSG_SIG_CANDIDATES:
      SignalCandidatesReady(
          this, static_cast<rtc::TypedMessageData<TransportInfo>*>(data.get())->data());
      break;
    case MSG_SIG_WRITABLE:
      SignalWritableState(this,
                          static_cast<rtc::TypedMessageData<bool>*>(data.get())->data());
      break;
    case MSG_SIG_FAILED:
      SignalFailed(this);
      break;
    case MSG_SIG_CLOSED:
      SignalClosed(this);
      break;
  }
}

void PseudoTcpChannel::PostToSignal(uint32_t id, bool value) {
  signal_thread_->Post(this, id, new rtc::TypedMessageData<bool>(value));
}

void PseudoTcpChannel::DoStart() {
  if (agent_ || torn_down_)
    return;
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  agent_ = NewIceAgent(stream_thread_->context(), config_, controlling_);
  g_signal_connect(G_OBJECT(agent_), "candidate-gathering-done",
                   G_CALLBACK(&Glue::GatheringDone), this);
  g_signal_connect(G_OBJECT(agent_), "component-state-changed",
                   G_CALLBACK(&Glue::ComponentState), this);
  g_signal_connect(G_OBJECT(agent_), "new-candidate-full",
                   G_CALLBACK(&Glue::NewCandidate), this);
  stream_id_ = nice_agent_add_stream(agent_, 1);
  nice_agent_set_stream_name(agent_, stream_id_, "application");
  SetRelays(agent_, stream_id_, 1, config_);
  nice_agent_attach_recv(agent_, stream_id_, kComponent, stream_thread_->context(),
                         &Glue::Recv, this);

  PseudoTcpCallbacks callbacks = {this,           &Glue::Opened, &Glue::Readable,
                                  &Glue::Writable, &Glue::Closed, &Glue::WritePacket};
  tcp_ = pseudo_tcp_socket_new(0, &callbacks);
  const uint32_t short_path_window = std::min(window_, kShortPathWindow);
  SetWindows(short_path_window, short_path_window);
  pseudo_tcp_socket_notify_mtu(tcp_, 1200);

  last_rx_ = rtc::TimeMillis();
  stream_thread_->PostDelayed(kKeepAliveMs, this, MSG_KEEPALIVE);
  if (!nice_agent_gather_candidates(agent_, stream_id_)) {
    LOG(LS_WARNING) << "PseudoTcpChannel: candidate gathering did not start";
    ReportFailed();
    return;
  }
  relays_expected_ = ExpectedRelayCandidates();
}

int PseudoTcpChannel::ExpectedRelayCandidates() {
  // Known in one case: no STUN server is asked, and each relay server is
  // reached from one host candidate only (one host address of its address
  // family). What gathering still waits for are then the TURN allocations,
  // one to each relay server, and each that succeeds gives one relayed
  // candidate, after the server-reflexive one that its answer may carry.
  // (From several host addresses, libnice keeps the first relayed candidate
  // of each server and drops the others, and their answers' server-reflexive
  // candidates could still come.) The host candidates are all there once
  // gathering started.
  if ((config_.flags & PORTALLOCATOR_DISABLE_RELAY) || !StunServersToAsk(config_).empty())
    return 0;
  int hosts[2] = {0, 0};  // IPv4, IPv6
  GSList* list = nice_agent_get_local_candidates(agent_, stream_id_, kComponent);
  for (GSList* item = list; item; item = item->next) {
    const NiceCandidate* c = static_cast<NiceCandidate*>(item->data);
    if (c->type == NICE_CANDIDATE_TYPE_HOST && c->transport == NICE_CANDIDATE_TRANSPORT_UDP)
      ++hosts[nice_address_ip_version(&c->addr) == 6];
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
  std::set<std::string> servers;
  for (const RelayServerConfig& relay : config_.relays) {
    NiceAddress address;
    nice_address_init(&address);
    const std::string ip = relay.address.IPAsString();
    if (relay.address.IsNil() || ip.empty() ||
        !nice_address_set_from_string(&address, ip.c_str()))
      continue;
    const int from = hosts[nice_address_ip_version(&address) == 6];
    if (from > 1)
      return 0;
    if (from == 1)
      servers.insert(ip);
  }
  return static_cast<int>(servers.size());
}

void PseudoTcpChannel::OnNewCandidate(unsigned type) {
  // libnice reports the end of gathering only at its next pacing interval:
  // once every candidate that it waits for has come, the candidates go out.
  if (type == NICE_CANDIDATE_TYPE_RELAYED && ++relays_found_ == relays_expected_)
    OnGatheringDone();
}

void PseudoTcpChannel::OnGatheringDone() {
  if (gathered_)
    return;
  gathered_ = true;
  EnlargeSocketBuffers();
  TransportInfo info;
  GetLocalCredentials(agent_, stream_id_, &info);
  int index = 0;
  const int relays =
      AppendLocalCandidates(agent_, stream_id_, kComponent, &index, &info.candidates);
  LOG(LS_INFO) << "PseudoTcpChannel: gathered " << info.candidates.size()
               << " candidates, " << relays << " relayed";
  // A wrong TURN password gives no error, only no relayed candidate.
  if (info.candidates.empty() ||
      ((config_.flags & PORTALLOCATOR_DISABLE_UDP) && relays == 0)) {
    LOG(LS_WARNING) << "PseudoTcpChannel: no usable candidate";
    ReportFailed();
    return;
  }
  gathered_info_ = info;
  gathering_done_ = true;
  if (started_)
    ReportCandidates(info);
}

void PseudoTcpChannel::StartGathered() {
  // The role was not known when the agent was made.
  {
    std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
    g_object_set(G_OBJECT(agent_), "controlling-mode", controlling_ ? TRUE : FALSE, nullptr);
  }
  if (gathering_failed_)
    PostToSignal(MSG_SIG_FAILED);
  else if (gathered_)
    ReportCandidates(gathered_info_);
}

void PseudoTcpChannel::ReportCandidates(const TransportInfo& info) {
  signal_thread_->Post(this, MSG_SIG_CANDIDATES,
                       new rtc::TypedMessageData<TransportInfo>(info));
  DoSetRemote();
}

void PseudoTcpChannel::ReportFailed() {
  gathering_failed_ = true;
  gathering_done_ = true;
  if (started_)
    PostToSignal(MSG_SIG_FAILED);
}

void PseudoTcpChannel::DoSetRemote() {
  if (!agent_ || !gathered_ || !remote_set_ || remote_applied_)
    return;
  remote_applied_ = true;
  checks_started_ms_ = rtc::TimeMillis();
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  const int added = SetRemoteTransport(agent_, stream_id_, kComponent, remote_);
  LOG(LS_INFO) << "PseudoTcpChannel: " << added << " remote candidates";
}

void PseudoTcpChannel::OnComponentState(unsigned state) {
  const bool connected =
      state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
  if (state == NICE_COMPONENT_STATE_FAILED) {
    LOG(LS_WARNING) << "PseudoTcpChannel: ICE failed";
    ice_connected_ = false;
    SetWritable(false);
    if (!ever_connected_)
      PostToSignal(MSG_SIG_FAILED);
    return;
  }
  if (!connected)
    return;
  ice_connected_ = true;
  ever_connected_ = true;
  FitWindowToPath();
  FeedHeldPackets();
  last_rx_ = rtc::TimeMillis();
  SetWritable(true);
  if (controlling_ && !tcp_connect_started_ && tcp_) {
    tcp_connect_started_ = true;
    // The peer counts the connection open only once its answer to the
    // connect is acknowledged, and that acknowledgement has no data to ride
    // on (the server behind the peer speaks first): delayed, it would hold
    // the whole stream back by the delay. The answer is acknowledged at
    // once, the delay comes back after it (OnPacket).
    g_object_get(G_OBJECT(tcp_), "ack-delay", &held_ack_delay_, nullptr);
    g_object_set(G_OBJECT(tcp_), "ack-delay", 0u, nullptr);
    pseudo_tcp_socket_connect(tcp_);
    AdjustClock();
  }
}

void PseudoTcpChannel::FitWindowToPath() {
  if (window_fitted_ || !tcp_)
    return;
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(agent_, stream_id_, kComponent, &local, &remote))
    return;
  window_fitted_ = true;
  {
    std::lock_guard<std::mutex> lock(pair_mutex_);
    pair_types_ = {CandidateTypeName(local->type), CandidateTypeName(remote->type)};
  }
  const bool relayed = local->type == NICE_CANDIDATE_TYPE_RELAYED ||
                       remote->type == NICE_CANDIDATE_TYPE_RELAYED;
  if (!relayed) {
    // The buffers are fixed once the stream opens, that is now. The
    // connectivity checks took at least a round trip of the path (and at the
    // controlled side also the answer's way through the server): on a long
    // path the whole window is kept in flight.
    const int64_t checks = rtc::TimeSince(checks_started_ms_);
    if (remote_applied_ && checks >= kLongPathMs && send_window_.load() < window_) {
      SetWindows(window_, window_);
      LOG(LS_INFO) << "PseudoTcpChannel: connected after " << checks
                   << " ms of checks, at most " << window_ << " bytes in flight";
    }
    return;
  }
  if (kRelayedWindow >= send_window_.load())
    return;
  // A relay server keeps small socket buffers: a whole window sent at once
  // overflows them, and every lost packet costs pseudo-TCP, which has no
  // selective acknowledgements, a stall. What is in flight is bounded by the
  // send buffer, which can still shrink here, before anything was written.
  SetWindows(receive_window_.load(), kRelayedWindow);
  LOG(LS_INFO) << "PseudoTcpChannel: relayed path, at most " << kRelayedWindow
               << " bytes in flight";
}

void PseudoTcpChannel::SetWindows(uint32_t receive, uint32_t send) {
  // Only while the socket listens: libnice keeps its buffers from the
  // connection's start on.
  g_object_set(G_OBJECT(tcp_), "rcv-buf", receive, "snd-buf", send, nullptr);
  receive_window_ = receive;
  send_window_ = send;
}

std::pair<std::string, std::string> PseudoTcpChannel::selected_pair_types() const {
  std::lock_guard<std::mutex> lock(pair_mutex_);
  return pair_types_;
}

void PseudoTcpChannel::EnlargeSocketBuffers() {
  // A burst of a whole window must not overflow the kernel's default UDP
  // buffers: every lost packet costs pseudo-TCP a retransmission timeout.
  // Every socket of the component, right after gathering: a relayed pair has
  // no socket of its own (its packets leave, wrapped, from the host socket
  // that the TURN allocation was made from).
  GPtrArray* sockets = nice_agent_get_sockets(agent_, stream_id_, kComponent);
  if (!sockets)
    return;
  const int size = static_cast<int>(std::max<uint32_t>(4 * window_, 1 << 20));
  for (guint i = 0; i < sockets->len; ++i) {
    const int fd = g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i)));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
  g_ptr_array_unref(sockets);
}

void PseudoTcpChannel::SetWritable(bool writable) {
  if (writable == writable_)
    return;
  writable_ = writable;
  PostToSignal(MSG_SIG_WRITABLE, writable);
}

void PseudoTcpChannel::OnPacket(const char* data, unsigned len) {
  last_rx_ = rtc::TimeMillis();
  if (ice_connected_)
    SetWritable(true);
  if (len == 1 && data[0] == kKeepAlive)
    return;
  if (!ever_connected_) {
    // The controlled side hears the peer's handshake before its own agent
    // has chosen a pair: its answer would be dropped by the agent and cost a
    // retransmission, and the window could no longer fit the path. The
    // packets wait for the pair.
    if (held_.size() < kMaxHeldPackets)
      held_.emplace_back(data, data + len);
    return;
  }
  if (controlling_ && !tcp_opened_ && IsDataSegment(data, len)) {
    // The peer may count the handshake done before its answer reached us
    // (the answer was lost) and send data already. Pseudo-TCP would store
    // that data as if the answer's control bytes were in its buffer and hand
    // it out shifted by their length once the answer comes again. Dropped,
    // it is sent again after the answer.
    return;
  }
  if (tcp_) {
    pseudo_tcp_socket_notify_packet(tcp_, data, len);
    if (tcp_ && tcp_opened_ && held_ack_delay_ != 0) {
      g_object_set(G_OBJECT(tcp_), "ack-delay", held_ack_delay_, nullptr);
      held_ack_delay_ = 0;
    }
    AdjustClock();
  }
}

bool PseudoTcpChannel::IsDataSegment(const char* data, unsigned len) {
  // A pseudo-TCP segment: a 24-byte header, its flags byte at offset 13
  // (0x02 marks a control segment), then the payload.
  const unsigned kHeaderSize = 24;
  const unsigned kFlagsOffset = 13;
  const uint8_t kControlFlag = 0x02;
  return len > kHeaderSize && !(static_cast<uint8_t>(data[kFlagsOffset]) & kControlFlag);
}

void PseudoTcpChannel::SetOutgoingFilterForTesting(std::function<bool()> drop) {
  drop_outgoing_for_testing_ = std::move(drop);
}

bool PseudoTcpChannel::SendPacket(const char* data, unsigned len) {
  if (!agent_)
    return false;
  if (drop_outgoing_for_testing_ && drop_outgoing_for_testing_())
    return true;
  // A full socket drops the packet; pseudo-TCP sends it again.
  nice_agent_send(agent_, stream_id_, kComponent, len, data);
  return true;
}

void PseudoTcpChannel::FeedHeldPackets() {
  std::vector<std::vector<char>> held;
  held.swap(held_);
  for (const std::vector<char>& packet : held) {
    if (!tcp_)
      return;
    OnPacket(packet.data(), static_cast<unsigned>(packet.size()));
  }
}

void PseudoTcpChannel::CheckLiveness() {
  if (!agent_)
    return;
  if (ice_connected_)
    nice_agent_send(agent_, stream_id_, kComponent, 1, &kKeepAlive);
  if (writable_ && rtc::TimeSince(last_rx_) >= kDeadAfterMs) {
    LOG(LS_WARNING) << "PseudoTcpChannel: nothing from the peer for "
                    << rtc::TimeSince(last_rx_) << " ms";
    SetWritable(false);
  }
  stream_thread_->PostDelayed(kKeepAliveMs, this, MSG_KEEPALIVE);
}

void PseudoTcpChannel::AdjustClock() {
  if (clock_source_) {
    g_source_destroy(clock_source_);
    g_source_unref(clock_source_);
    clock_source_ = nullptr;
  }
  if (!tcp_)
    return;
  guint64 timeout = 0;
  if (!pseudo_tcp_socket_get_next_clock(tcp_, &timeout))
    return;
  guint64 now = g_get_monotonic_time() / 1000;
  guint delay = timeout > now ? static_cast<guint>(timeout - now) : 0;
  clock_source_ = g_timeout_source_new(delay);
  g_source_set_callback(clock_source_, &Glue::Clock, this, nullptr);
  g_source_attach(clock_source_, stream_thread_->context());
}

void PseudoTcpChannel::OnClock() {
  if (clock_source_) {
    g_source_unref(clock_source_);
    clock_source_ = nullptr;
  }
  if (!tcp_)
    return;
  pseudo_tcp_socket_notify_clock(tcp_);
  AdjustClock();
}

void PseudoTcpChannel::OnTcpOpened() {
  tcp_opened_ = true;
  state_ = rtc::SS_OPEN;
  SignalEvent(this, rtc::SE_OPEN | rtc::SE_READ | rtc::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpReadable() {
  SignalEvent(this, rtc::SE_READ, 0);
}

void PseudoTcpChannel::OnTcpWritable() {
  SignalEvent(this, rtc::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpClosed(uint32_t error) {
  LOG(LS_INFO) << "PseudoTcpChannel: closed, error " << error;
  EndStream(static_cast<int>(error));
}

void PseudoTcpChannel::EndStream(int error) {
  if (state_ == rtc::SS_CLOSED)
    return;
  state_ = rtc::SS_CLOSED;
  if (!closed_by_user_ && !close_reported_) {
    close_reported_ = true;
    SignalEvent(this, rtc::SE_CLOSE, error);
  }
  PostToSignal(MSG_SIG_CLOSED);
}

rtc::StreamState PseudoTcpChannel::GetState() const {
  return state_;
}

rtc::StreamResult PseudoTcpChannel::Read(void* buffer, size_t buffer_len,
                                         size_t* read, int* error) {
  if (state_ != rtc::SS_OPEN || !tcp_) {
    if (error) *error = state_ == rtc::SS_OPENING ? ENOTCONN : EPIPE;
    return state_ == rtc::SS_OPENING ? rtc::SR_BLOCK : rtc::SR_EOS;
  }
  gint n = pseudo_tcp_socket_recv(tcp_, static_cast<char*>(buffer), buffer_len);
  AdjustClock();
  if (n > 0) {
    if (read) *read = static_cast<size_t>(n);
    return rtc::SR_SUCCESS;
  }
  if (n == 0)
    return rtc::SR_EOS;
  int err = pseudo_tcp_socket_get_error(tcp_);
  if (err == EWOULDBLOCK || err == EAGAIN)
    return rtc::SR_BLOCK;
  if (error) *error = err;
  return rtc::SR_ERROR;
}

rtc::StreamResult PseudoTcpChannel::Write(const void* data, size_t data_len,
                                          size_t* written, int* error) {
  if (state_ == rtc::SS_OPENING) {
    if (error) *error = ENOTCONN;
    return rtc::SR_ERROR;
  }
  if (state_ != rtc::SS_OPEN || !tcp_)
    return rtc::SR_EOS;
  gint n = pseudo_tcp_socket_send(tcp_, static_cast<const char*>(data), data_len);
  AdjustClock();
  if (n > 0) {
    if (written) *written = static_cast<size_t>(n);
    return rtc::SR_SUCCESS;
  }
  int err = pseudo_tcp_socket_get_error(tcp_);
  if (n == 0 || err == EWOULDBLOCK || err == EAGAIN)
    return rtc::SR_BLOCK;
  if (error) *error = err;
  return rtc::SR_ERROR;
}

void PseudoTcpChannel::Close() {
  if (closed_by_user_)
    return;
  closed_by_user_ = true;
  if (tcp_) {
    pseudo_tcp_socket_close(tcp_, FALSE);
    AdjustClock();
  }
  EndStream(0);
}

void PseudoTcpChannel::DoTeardown() {
  if (torn_down_)
    return;
  torn_down_ = true;
  if (state_ != rtc::SS_CLOSED) {
    state_ = rtc::SS_CLOSED;
    if (!closed_by_user_ && !close_reported_) {
      close_reported_ = true;
      SignalEvent(this, rtc::SE_CLOSE, ECONNRESET);
    }
  }
  SignalEvent.disconnect_all();
  // Not held above: the close report runs the stream's owner.
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  if (clock_source_) {
    g_source_destroy(clock_source_);
    g_source_unref(clock_source_);
    clock_source_ = nullptr;
  }
  if (tcp_) {
    pseudo_tcp_socket_close(tcp_, TRUE);
    g_object_unref(tcp_);
    tcp_ = nullptr;
  }
  if (agent_) {
    g_signal_handlers_disconnect_by_data(G_OBJECT(agent_), this);
    // Packets are still read (and dropped): the answers to the TURN
    // deallocation end the closing below, which otherwise waits out every
    // retransmission.
    nice_agent_attach_recv(agent_, stream_id_, kComponent, stream_thread_->context(),
                           &Glue::Drop, nullptr);
    // Frees a TURN allocation; the agent lives on until that is done, and
    // so does a stream thread that the channel shares, unless it has ended
    // already (the destructor tears down on its own thread then).
    std::shared_ptr<rtc::Thread> keep;
    if (rtc::Thread::Current() == stream_thread_)
      keep = std::move(stream_thread_share_);
    CloseIceAgent(agent_, std::move(keep));
    agent_ = nullptr;
  }
  stream_thread_->Clear(this);
}

}  // namespace cricket
