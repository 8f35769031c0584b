#ifndef RFB_SERVER_RFBCLIENTMANAGER_H
#define RFB_SERVER_RFBCLIENTMANAGER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rfb/common/Channel.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/common/ZombieKiller.h"
#include "rfb/server/RfbClient.h"
#include "rfb/server/ServerListeners.h"
#include "rfb/server/ViewAreaChoice.h"

// Keeps the connected viewers of the shared desktop: serves only the peers that the owner's
// access check admits (with a ban after repeated refusals), makes the desktop when the first
// peer is authorised and deletes it after the last, relays the desktop's updates and clipboard
// to the clients, and switches control per peer or for all.
// Threads: acceptConnection on the signalling thread; the listener operations on client and
// desktop threads; setViewOnlyForPeer and the destructor on the owner's (GUI) thread. The list
// lock only guards the manager's own state: clients, the desktop factory and the event sink are
// called without it, so that a desktop may report from its own threads while it is being made,
// and a client that blocks holds up nobody else. A client is not deleted while the manager is
// calling into it.
class RfbClientManager : public ClientTerminationListener,
                         public ClipboardListener,
                         public UpdateSendingListener,
                         public ClientAuthListener,
                         public AbnormDeskTermListener
{
public:
  // Whether a peer (by name) may view.
  typedef std::function<bool(const std::string &peerName)> AccessCheck;
  // Milliseconds since 1970.
  typedef std::function<uint64_t()> Clock;

  static const int BAN_FAILURES = 10;
  static const uint64_t BAN_PERIOD_MS = 30000;

  RfbClientManager(AccessCheck accessCheck, NewConnectionEvents *events, LogWriter *log,
                   DesktopFactory *desktopFactory, Clock clock = nullptr);
  // Drops every client (closing its channel) and returns once all client threads have ended.
  // Not on the thread of a channel's owner (a tunnel socket leaves its kit thread when it goes).
  ~RfbClientManager() override;

  // Starts a client for the channel. The client keeps its share of the channel until it has
  // closed; when that share is the last one, the channel is deleted then, on the client's
  // thread.
  void acceptConnection(std::shared_ptr<Channel> channel, const std::string &peerName,
                        const ViewAreaChoice &serverViewArea, bool viewOnly, bool outgoing);
  // Grants (false) or withdraws (true) control; an empty name means every client. Reaches the
  // clients connected now, also those still in their handshake.
  void setViewOnlyForPeer(const std::string &peerName, bool viewOnly);
  // Whether the desktop's clipboard texts go to the viewers that have control (the start).
  // Turning it off also drops a text that waits to be sent: from then on no viewer gets one.
  // Any thread.
  void setClipboardToViewers(bool allowed);

  void dropAllClients();
  void dropPendingClients();
  void dropAuthorisedClients();

  // For tests and status: counts of both lists and whether a desktop exists.
  int pendingClientCount();
  int authorisedClientCount();
  bool hasDesktop();

  // ClientTerminationListener
  void onClientEnded() override;
  // ClipboardListener
  void onLocalClipboardChanged(const StringStorage *text) override;
  // UpdateSendingListener
  void distributeUpdate(const UpdateContainer *container, const CursorShape *shape) override;
  bool anyClientAwaitsUpdate() override;
  // ClientAuthListener
  Desktop *onClientAuthorised(RfbClient *client) override;
  bool isPeerBanned(RfbClient *client) override;
  void noteAuthFailure(RfbClient *client) override;
  bool checkAccess(RfbClient *client) override;
  // AbnormDeskTermListener
  void onAbnormalDesktopTerminate() override;

private:
  class PinnedClients;

  struct BanEntry
  {
    int32_t count;
    uint64_t firstFailure;
  };
  void dropOldBans();
  // Closes the connections of the clients in |lists|, called outside the list lock.
  void dropClients(std::initializer_list<std::list<RfbClient *> *> lists);
  // Under the list lock: hands the ended clients that nobody is calling into to the zombie
  // killer, and tells the destructor when no client is left.
  void collectEndedClients();
  bool noClientsLeft() const;

  std::list<RfbClient *> m_newClients;
  std::list<RfbClient *> m_authorisedClients;
  LocalMutex m_listLock;
  // Closed clients out of both lists, waiting until no call into them is under way; and the
  // count of such calls per client (PinnedClients).
  std::list<RfbClient *> m_endedClients;
  std::map<RfbClient *, int> m_pins;
  ViewAreaChoice m_sharedViewArea;
  std::map<std::string, BanEntry> m_bans;
  LocalMutex m_banLock;
  WindowsEvent m_allClientsGone;
  Desktop *m_desktop;
  // A client is making the desktop, or the last one is deleting it, outside the list lock;
  // clients that need a desktop meanwhile wait, so that two desktops never overlap.
  bool m_makingDesktop;
  bool m_deletingDesktop;
  std::condition_variable_any m_desktopMade;
  DesktopFactory *m_desktopFactory;
  int m_nextClientId;
  NewConnectionEvents *m_events;
  LogWriter *m_log;
  AccessCheck m_accessCheck;
  Clock m_clock;
  ZombieKiller m_zombieKiller;
  // Orders the switch above against the forwarding of a desktop text.
  LocalMutex m_clipboardLock;
  bool m_clipboardToViewers;
};

#endif
