// How a call session gets the transport of its contents. The call layer
// hands every new call session (placed or received) to its transport before
// the session initiates or reads its offer; the session then sends its
// candidates with the description and reports writability as for any
// transport. Kept apart from the call so that another kind of channel can
// carry the contents without the call changing.
#ifndef KIT_P2P_CALLTRANSPORT_H_
#define KIT_P2P_CALLTRANSPORT_H_

namespace cricket {

class Session;

class CallTransport {
 public:
  virtual ~CallTransport() {}
  // On the signalling thread, once per session.
  virtual void AttachTransport(Session* session) = 0;
};

}  // namespace cricket

#endif  // KIT_P2P_CALLTRANSPORT_H_
