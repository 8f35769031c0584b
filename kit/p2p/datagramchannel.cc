/*
 * Carries one media content over a libnice agent that is set up, used and closed on the network
 * thread, while the owner works from the signalling thread. Start blocks until the agent exists;
 * StartGathering and SetRemote are only posted. Results come back as MSG_SIG_ messages, whose
 * signals fire on the signalling thread. The peer's transport may arrive before or after gathering
 * ends, since DoSetRemote waits for both. Writability and the connection text can be read from
 * other threads under state_mutex_. Teardown is final: DoCreate makes no agent after it.
 */
#include "kit/p2p/datagramchannel.h"

#include <sys/socket.h>

#include <nice/agent.h>

#include <memory>
#include <utility>

#include "kit/base/logging.h"
#include "kit/p2p/niceutil.h"

namespace cricket {

namespace {

enum {
  MSG_TEARDOWN = 0,
  // Network thread.
  MSG_GATHER,
  MSG_SET_REMOTE,
  MSG_GATHERING_DONE,
  MSG_COMPONENT_STATE,
  // Signalling thread.
  MSG_SIG_CANDIDATES,
  MSG_SIG_WRITABLE,
  MSG_SIG_FAILED,
};

// Payload of MSG_SIG_WRITABLE: component and writability. MSG_COMPONENT_STATE carries libnice's
// raw numbers in another pair type, and the casts in OnMessage must match each.
typedef std::pair<int, bool> ComponentState;

// Media keeps flowing in bursts of a video frame; the kernel's default UDP
// buffers lose some of a key frame's packets.
const int kSocketBufferSize = 1 << 20;

}  // namespace

// The C callbacks of libnice. The agent emits them on whichever thread
// handled the packet that changed its state: once the media engine's
// receivers read the sockets, that is one of their streaming threads. They
// go to the network thread.
class DatagramChannel::Glue {
 public:
  static void GatheringDone(NiceAgent*, guint, gpointer data) {
    DatagramChannel* channel = static_cast<DatagramChannel*>(data);
    channel->network_thread_->Post(channel, MSG_GATHERING_DONE);
  }
  static void ComponentState(NiceAgent*, guint, guint component, guint state,
                             gpointer data) {
    DatagramChannel* channel = static_cast<DatagramChannel*>(data);
    channel->network_thread_->Post(
        channel, MSG_COMPONENT_STATE,
        new rtc::TypedMessageData<std::pair<unsigned, unsigned>>({component, state}));
  }
};

DatagramChannel::DatagramChannel(const std::string& content_name,
                                 rtc::Thread* network_thread, rtc::Thread* signal_thread)
    : content_name_(content_name),
      network_thread_(network_thread),
      signal_thread_(signal_thread) {}

// Send waits for the teardown, so the agent no longer refers to this object when its members go.
// The torn_down_ test also catches a Send that returned without the message having run.
DatagramChannel::~DatagramChannel() {
  if (!network_thread_->Send(this, MSG_TEARDOWN) || !torn_down_) {
    // The network thread has ended: nothing runs there any more.
    DoTeardown();
  }
  ClearPendingMessages();
}

void DatagramChannel::Start(const PortConfiguration& config, bool controlling) {
  network_thread_->Invoke<void>([&] { DoCreate(config, controlling); });
}

void DatagramChannel::StartGathering() {
  network_thread_->Post(this, MSG_GATHER);
}

void DatagramChannel::SetRemote(const TransportInfo& remote) {
  network_thread_->Post(this, MSG_SET_REMOTE,
                        new rtc::TypedMessageData<TransportInfo>(remote));
}

// Components count from 1, so slot 0 of writable_ stays unused; 0 and 3 both give false.
bool DatagramChannel::writable(int component) const {
  if (component < 1 || component > kComponents)
    return false;
  std::lock_guard<std::mutex> lock(state_mutex_);
  return writable_[component];
}

std::string DatagramChannel::connection_text() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return connection_text_;
}

// |data| owns the payload from here on, so it is freed whichever case runs. Notices from the agent
// are skipped once agent_ is null.
void DatagramChannel::OnMessage(rtc::Message* msg) {
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  switch (msg->message_id) {
    case MSG_TEARDOWN:
      DoTeardown();
      break;
    case MSG_GATHER:
      DoGather();
      break;
    case MSG_GATHERING_DONE:
      if (agent_)
        OnGatheringDone();
      break;
    case MSG_COMPONENT_STATE: {
      const std::pair<unsigned, unsigned>& s =
          static_cast<rtc::TypedMessageData<std::pair<unsigned, unsigned>>*>(data.get())
              ->data();
      if (agent_)
        OnComponentState(s.first, s.second);
      break;
    }
    case MSG_SET_REMOTE:
      remote_ = static_cast<rtc::TypedMessageData<TransportInfo>*>(data.get())->data();
      remote_set_ = true;
      DoSetRemote();
      break;
    case MSG_SIG_CANDIDATES:
      SignalCandidatesReady(
          this, static_cast<rtc::TypedMessageData<TransportInfo>*>(data.get())->data());
      break;
    case MSG_SIG_WRITABLE: {
      const ComponentState& s =
          static_cast<rtc::TypedMessageData<ComponentState>*>(data.get())->data();
      SignalWritableState(this, s.first, s.second);
      break;
    }
    case MSG_SIG_FAILED:
      SignalFailed(this);
      break;
  }
}

// The relays need the stream id, so they are set after the stream is added, and before DoGather,
// which uses them. config_ is kept because OnGatheringDone reads its flags.
void DatagramChannel::DoCreate(const PortConfiguration& config, bool controlling) {
  if (agent_ || torn_down_)
    return;
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  config_ = config;
  agent_ = NewIceAgent(network_thread_->context(), config_, controlling);
  g_signal_connect(G_OBJECT(agent_), "candidate-gathering-done",
                   G_CALLBACK(&Glue::GatheringDone), this);
  g_signal_connect(G_OBJECT(agent_), "component-state-changed",
                   G_CALLBACK(&Glue::ComponentState), this);
  stream_id_ = nice_agent_add_stream(agent_, kComponents);
  nice_agent_set_stream_name(agent_, stream_id_, content_name_ == "video" ? "video" : "audio");
  SetRelays(agent_, stream_id_, kComponents, config_);
}

// Without an agent the request is dropped and gather_started_ stays false, so StartGathering must
// be called again after Start.
void DatagramChannel::DoGather() {
  if (!agent_ || gather_started_)
    return;
  gather_started_ = true;
  if (!nice_agent_gather_candidates(agent_, stream_id_)) {
    LOG(LS_WARNING) << "DatagramChannel " << content_name_
                    << ": candidate gathering did not start";
    PostFailed();
  }
}

// Every component needs a candidate, and with UDP disabled a relayed one: if component 1 has a
// relay and component 2 has none, the channel fails and sends no candidates. |index| runs on
// across components, so ids stay distinct: c0 and c1 for the first, then c2.
void DatagramChannel::OnGatheringDone() {
  if (gathered_)
    return;
  gathered_ = true;
  TransportInfo info;
  GetLocalCredentials(agent_, stream_id_, &info);
  int index = 0;
  bool usable = true;
  for (int component = 1; component <= kComponents; ++component) {
    size_t before = info.candidates.size();
    int relays =
        AppendLocalCandidates(agent_, stream_id_, component, &index, &info.candidates);
    // A wrong TURN password gives no error, only no relayed candidate.
    if (info.candidates.size() == before ||
        ((config_.flags & PORTALLOCATOR_DISABLE_UDP) && relays == 0))
      usable = false;
  }
  LOG(LS_INFO) << "DatagramChannel " << content_name_ << ": gathered "
               << info.candidates.size() << " candidates";
  if (!usable) {
    LOG(LS_WARNING) << "DatagramChannel " << content_name_ << ": no usable candidate";
    PostFailed();
    return;
  }
  signal_thread_->Post(this, MSG_SIG_CANDIDATES,
                       new rtc::TypedMessageData<TransportInfo>(info));
  DoSetRemote();
}

// Called from both sides of the wait. If the peer's transport comes first, gathered_ is still
// false and this returns; OnGatheringDone then calls it again. The transport is applied once.
void DatagramChannel::DoSetRemote() {
  if (!agent_ || !gathered_ || !remote_set_ || remote_applied_)
    return;
  remote_applied_ = true;
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  const int added = SetRemoteTransport(agent_, stream_id_, kComponents, remote_);
  LOG(LS_INFO) << "DatagramChannel " << content_name_ << ": " << added
               << " remote candidates";
}

void DatagramChannel::OnComponentState(unsigned component, unsigned state) {
  if (component < 1 || component > static_cast<unsigned>(kComponents))
    return;
  bool writable;
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY)
    writable = true;
  else if (state == NICE_COMPONENT_STATE_FAILED)
    writable = false;
  else
    return;
  std::string text;
  if (writable) {
    ever_connected_ = true;
    if (GSocket* socket = nice_agent_get_selected_socket(agent_, stream_id_, component)) {
      // The descriptor still belongs to the socket, so only the socket reference is dropped. The
      // kernel may grant less than the 1048576 bytes asked for.
      int fd = g_socket_get_fd(socket);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferSize, sizeof(kSocketBufferSize));
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferSize, sizeof(kSocketBufferSize));
      g_object_unref(socket);
    }
    if (component == kRtpComponent)
      text = SelectedPairText(agent_, stream_id_, component, content_name_);
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The text is empty for RTCP and for a lost component, and then the last known pair stays.
    if (!text.empty())
      connection_text_ = text;
    if (writable_[component] == writable)
      return;
    writable_[component] = writable;
  }
  LOG(LS_INFO) << "DatagramChannel " << content_name_ << ": component " << component
               << (writable ? " writable" : " not writable");
  // Emitted after state_mutex_ is released: a slot that calls writable() would otherwise deadlock,
  // as the mutex is not recursive.
  SignalNetworkWritableState(this, static_cast<int>(component), writable);
  signal_thread_->Post(this, MSG_SIG_WRITABLE,
                       new rtc::TypedMessageData<ComponentState>(
                           ComponentState(static_cast<int>(component), writable)));
  if (!writable && !ever_connected_)
    PostFailed();
}

// The latch lets several causes lead to a single SignalFailed.
void DatagramChannel::PostFailed() {
  if (failed_)
    return;
  failed_ = true;
  signal_thread_->Post(this, MSG_SIG_FAILED);
}

// May run twice, from the message and from the destructor; the second run does nothing.
void DatagramChannel::DoTeardown() {
  if (torn_down_)
    return;
  torn_down_ = true;
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  SignalNetworkWritableState.disconnect_all();
  if (agent_) {
    // Matches the |this| given to g_signal_connect, so both Glue callbacks go before the agent
    // starts its asynchronous close.
    g_signal_handlers_disconnect_by_data(G_OBJECT(agent_), this);
    // Frees the TURN allocations; the agent lives on until that is done.
    CloseIceAgent(agent_);
    agent_ = nullptr;
  }
  stream_id_ = 0;
  // Drops messages still queued here for this channel, which would otherwise reach a deleted
  // object.
  network_thread_->Clear(this);
}

}  // namespace cricket
