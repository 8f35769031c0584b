#include "kit/p2p/niceutil.h"

#include <string.h>

#include <nice/agent.h>

#include <functional>
#include <memory>
#include <utility>

#include "kit/base/thread.h"

namespace cricket {

namespace {

const guint kStunPacingMs = 5;

NiceCandidateType NiceType(const std::string& type) {
  if (type == "srflx") return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  if (type == "prflx") return NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
  if (type == "relay") return NICE_CANDIDATE_TYPE_RELAYED;
  return NICE_CANDIDATE_TYPE_HOST;
}

std::string CandidateText(const NiceCandidate* c) {
  return CandidateTypeName(c->type) + ":udp:" + NiceAddressText(&c->addr) + ":" +
         std::to_string(nice_address_get_port(&c->addr));
}

// Holds a reference to an agent and drops it under AgentSetupMutex() when
// deleted: freeing an agent frees its components' cancellable sources and
// its signal handlers, so GObject's process-wide handler tables change.
class AgentRelease : public rtc::MessageData {
 public:
  explicit AgentRelease(gpointer agent) : agent_(g_object_ref(agent)) {}
  ~AgentRelease() override {
    std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
    g_object_unref(agent_);
  }

 private:
  gpointer agent_;
};

class DropData : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override { delete msg->pdata; }
};

// A share of a thread, dropped with the message that carries it.
class ThreadRelease : public rtc::MessageData {
 public:
  explicit ThreadRelease(std::shared_ptr<rtc::Thread> thread) : thread_(std::move(thread)) {}

 private:
  std::shared_ptr<rtc::Thread> thread_;
};

// Drops the shares of threads whose agents have closed: the last share
// stops its thread, which that thread cannot do itself. It lives as long as
// the process.
rtc::Thread* ThreadReleaser() {
  static rtc::Thread* const releaser = [] {
    rtc::Thread* thread = new rtc::Thread;
    thread->SetName("ice-close");
    thread->Start();
    return thread;
  }();
  return releaser;
}

// What a closing agent holds until its close is done: a share of its thread,
// and a hold on the end of the thread that runs its context.
struct ClosingAgent {
  std::shared_ptr<rtc::Thread> keep_thread;
  std::function<void()> release_end;
};

void AgentClosed(GObject* agent, GAsyncResult*, gpointer data) {
  // The closing task drops its reference when this returns, in GLib's
  // dispatch where no lock of ours is held. A reference of our own, dropped
  // by a message to this thread (or with its queue when the thread ends
  // first), makes the last one ours.
  static DropData* const drop = new DropData;
  if (rtc::Thread* thread = rtc::Thread::Current())
    thread->Post(drop, 0, new AgentRelease(agent));
  std::unique_ptr<ClosingAgent> closing(static_cast<ClosingAgent*>(data));
  if (closing->keep_thread)
    ThreadReleaser()->Post(drop, 0, new ThreadRelease(std::move(closing->keep_thread)));
  if (closing->release_end)
    closing->release_end();
}

}  // namespace

std::recursive_mutex& AgentSetupMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

NiceAgent* NewIceAgent(GMainContext* context, const PortConfiguration& config,
                       bool controlling) {
  const bool relay_only = config.flags & PORTALLOCATOR_DISABLE_UDP;
  NiceAgent* agent =
      nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  g_object_set(G_OBJECT(agent), "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE,
               "controlling-mode", controlling ? TRUE : FALSE, "force-relay",
               relay_only ? TRUE : FALSE, nullptr);
  // libnice paces its STUN transactions by this interval (its default is
  // 20 ms), and spends whole intervals where nothing is paced: the TURN
  // allocation's authenticated retry waits for the next interval, the end of
  // gathering is noticed one interval after the last candidate, and the first
  // connectivity check goes out one interval after the peer's candidates
  // came. On the way to a connection these add up to five intervals. RFC 8445
  // allows intervals down to 5 ms.
  g_object_set(G_OBJECT(agent), "stun-pacing-timer", kStunPacingMs, nullptr);
  const std::vector<rtc::SocketAddress> stun_servers = StunServersToAsk(config);
  if (!stun_servers.empty()) {
    std::string ip = stun_servers[0].IPAsString();
    if (!ip.empty())
      g_object_set(G_OBJECT(agent), "stun-server", ip.c_str(), "stun-server-port",
                   static_cast<guint>(stun_servers[0].port()), nullptr);
  }
  for (const std::string& text : config.local_addresses) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, text.c_str()))
      nice_agent_add_local_address(agent, &addr);
  }
  return agent;
}

void CloseIceAgent(NiceAgent* agent, std::shared_ptr<rtc::Thread> keep_thread) {
  std::unique_ptr<ClosingAgent> closing(new ClosingAgent);
  closing->keep_thread = std::move(keep_thread);
  // The thread that runs the agent's context does not end before the close
  // is done (or its bound has passed), even when nothing else keeps it.
  GMainContext* agent_context = nullptr;
  g_object_get(G_OBJECT(agent), "main-context", &agent_context, nullptr);
  rtc::Thread* current = rtc::Thread::Current();
  if (current && agent_context && current->context() == agent_context)
    closing->release_end = current->HoldEnd();
  std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
  nice_agent_close_async(agent, &AgentClosed, closing.release());
  g_object_unref(agent);
}

void SetRelays(NiceAgent* agent, unsigned stream_id, unsigned components,
               const PortConfiguration& config) {
  if (config.flags & PORTALLOCATOR_DISABLE_RELAY)
    return;
  for (const RelayServerConfig& relay : config.relays) {
    std::string ip = relay.address.IPAsString();
    if (relay.address.IsNil() || ip.empty())
      continue;
    for (unsigned component = 1; component <= components; ++component)
      nice_agent_set_relay_info(agent, stream_id, component, ip.c_str(),
                                relay.address.port(), relay.username.c_str(),
                                relay.password.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  }
}

void GetLocalCredentials(NiceAgent* agent, unsigned stream_id, TransportInfo* info) {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (nice_agent_get_local_credentials(agent, stream_id, &ufrag, &pwd)) {
    info->ufrag = ufrag;
    info->pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
}

std::string CandidateTypeName(unsigned nice_type) {
  switch (nice_type) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "host";
}

std::string NiceAddressText(const NiceAddress* addr) {
  char buf[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(addr, buf);
  return buf;
}

int AppendLocalCandidates(NiceAgent* agent, unsigned stream_id, unsigned component,
                          int* index, std::vector<Candidate>* out) {
  GSList* list = nice_agent_get_local_candidates(agent, stream_id, component);
  int relays = 0;
  for (GSList* item = list; item; item = item->next) {
    NiceCandidate* nc = static_cast<NiceCandidate*>(item->data);
    if (nc->transport != NICE_CANDIDATE_TRANSPORT_UDP)
      continue;
    Candidate c;
    c.component = static_cast<int>(component);
    c.foundation = nc->foundation;
    c.id = "c" + std::to_string((*index)++);
    c.ip = NiceAddressText(&nc->addr);
    c.port = nice_address_get_port(&nc->addr);
    c.priority = nc->priority;
    c.type = CandidateTypeName(nc->type);
    if (nc->type != NICE_CANDIDATE_TYPE_HOST && nice_address_is_valid(&nc->base_addr)) {
      c.rel_addr = NiceAddressText(&nc->base_addr);
      c.rel_port = nice_address_get_port(&nc->base_addr);
    }
    relays += nc->type == NICE_CANDIDATE_TYPE_RELAYED;
    out->push_back(c);
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
  return relays;
}

int SetRemoteCandidates(NiceAgent* agent, unsigned stream_id, unsigned component,
                        const std::vector<Candidate>& candidates) {
  GSList* list = nullptr;
  for (const Candidate& c : candidates) {
    if (c.component != static_cast<int>(component))
      continue;
    NiceCandidate* nc = nice_candidate_new(NiceType(c.type));
    nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    nc->component_id = component;
    nc->stream_id = stream_id;
    nc->priority = c.priority;
    strncpy(nc->foundation, c.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION - 1);
    if (!nice_address_set_from_string(&nc->addr, c.ip.c_str())) {
      nice_candidate_free(nc);
      continue;
    }
    nice_address_set_port(&nc->addr, c.port);
    list = g_slist_append(list, nc);
  }
  int added = list ? nice_agent_set_remote_candidates(agent, stream_id, component, list) : 0;
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
  return added;
}

int SetRemoteTransport(NiceAgent* agent, unsigned stream_id, unsigned components,
                       const TransportInfo& remote) {
  nice_agent_set_remote_credentials(agent, stream_id, remote.ufrag.c_str(),
                                    remote.pwd.c_str());
  int added = 0;
  for (unsigned component = 1; component <= components; ++component)
    added += SetRemoteCandidates(agent, stream_id, component, remote.candidates);
  return added;
}

std::string SelectedPairText(NiceAgent* agent, unsigned stream_id, unsigned component,
                             const std::string& content_name) {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(agent, stream_id, component, &local, &remote))
    return std::string();
  return "Conn[" + content_name + ":" + std::to_string(component) + ":" +
         CandidateText(local) + "->" + CandidateText(remote) + "]";
}

}  // namespace cricket
