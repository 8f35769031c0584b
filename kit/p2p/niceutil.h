// What the ICE channels share about libnice: candidate conversions and the
// lock that orders agent set-up across threads.
#ifndef KIT_P2P_NICEUTIL_H_
#define KIT_P2P_NICEUTIL_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/p2p/portallocator.h"
#include "kit/p2p/transportinfo.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _NiceAddress NiceAddress;
typedef struct _GMainContext GMainContext;

namespace rtc {
class Thread;
}  // namespace rtc

namespace cricket {

// GLib's type system and GObject's signal-handler tables are shared by the
// whole process and guarded by GLib's own locks, which ThreadSanitizer does
// not see. Every kit call that creates or frees an agent, a stream or a
// pseudo-TCP socket, attaches receivers or connects or disconnects a GObject
// signal holds this lock, so that such calls on several threads are ordered
// for it as well. Nothing is called under it that can call back into code
// taking it on another thread.
std::recursive_mutex& AgentSetupMutex();

// A new RFC 5245 agent on |context|: UDP only, the configuration's STUN
// server and local addresses, relay only when it says so, STUN transactions
// paced 5 ms apart.
NiceAgent* NewIceAgent(GMainContext* context, const PortConfiguration& config,
                       bool controlling);
// Closes |agent| (its TURN allocations are freed first) and drops the
// caller's reference. libnice's closing task keeps the agent until it is
// done; its last reference goes under AgentSetupMutex(), by a message to
// the kit thread that ran the closing (or with that thread's queue when it
// ends first). Called on the thread whose context runs the agent, whose end
// is held off until the closing is done (Thread::HoldEnd): libnice sends
// the TURN deallocations from that context, a pacing interval later, and
// takes the server's answer there, so a thread that ended with the agent's
// channel left the allocation on the server for its whole lifetime.
// |keep_thread|, when given, is a share of that thread, held until the
// closing is done and then dropped on a thread of its own.
void CloseIceAgent(NiceAgent* agent, std::shared_ptr<rtc::Thread> keep_thread = nullptr);
// The configuration's TURN relays for components 1 to |components|.
void SetRelays(NiceAgent* agent, unsigned stream_id, unsigned components,
               const PortConfiguration& config);
// The stream's ICE user fragment and password.
void GetLocalCredentials(NiceAgent* agent, unsigned stream_id, TransportInfo* info);

// "host", "srflx", "prflx" or "relay" for a NiceCandidateType.
std::string CandidateTypeName(unsigned nice_type);
std::string NiceAddressText(const NiceAddress* addr);

// The agent's local UDP candidates of one component, appended to |out| with
// ids numbered from |*index| on. Returns how many of them are relayed.
int AppendLocalCandidates(NiceAgent* agent, unsigned stream_id, unsigned component,
                          int* index, std::vector<Candidate>* out);
// Hands the candidates of |component| among |candidates| to the agent;
// returns how many it took.
int SetRemoteCandidates(NiceAgent* agent, unsigned stream_id, unsigned component,
                        const std::vector<Candidate>& candidates);

// The peer's credentials and its candidates of components 1 to
// |components|; returns how many candidates the agent took.
int SetRemoteTransport(NiceAgent* agent, unsigned stream_id, unsigned components,
                       const TransportInfo& remote);

// Connection text of the pair the agent selected for the component, e.g.
// "Conn[audio:1:host:udp:127.0.0.1:5000->relay:udp:127.1.2.1:49152]"; empty
// before it chose one.
std::string SelectedPairText(NiceAgent* agent, unsigned stream_id, unsigned component,
                             const std::string& content_name);

}  // namespace cricket

#endif  // KIT_P2P_NICEUTIL_H_
