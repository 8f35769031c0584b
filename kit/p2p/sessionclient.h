#ifndef KIT_P2P_SESSIONCLIENT_H_
#define KIT_P2P_SESSIONCLIENT_H_

namespace cricket {

class Session;

// What the session manager tells the client registered for a content type.
class SessionClient {
 public:
  virtual ~SessionClient() {}
  // A session was created here (received false) or by a peer's initiate.
  virtual void OnSessionCreate(Session* session, bool received) = 0;
  // The session is about to be deleted.
  virtual void OnSessionDestroy(Session* session) = 0;
};

}  // namespace cricket

#endif  // KIT_P2P_SESSIONCLIENT_H_
