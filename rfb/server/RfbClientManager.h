#ifndef RFB_SERVER_RFBCLIENTMANAGER_H
#define RFB_SERVER_RFBCLIENTMANAGER_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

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
// desktop threads; setViewOnlyForPeer and the destructor on the owner's (GUI) thread.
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
  ~RfbClientManager() override;

  // Starts a client for the channel, which stays the caller's: it must outlive the manager.
  void acceptConnection(Channel *channel, const std::string &peerName,
                        const ViewAreaChoice &serverViewArea, bool viewOnly, bool outgoing);
  // Grants (false) or withdraws (true) control; an empty name means every client. Reaches the
  // clients connected now, also those still in their handshake.
  void setViewOnlyForPeer(const std::string &peerName, bool viewOnly);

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
  struct BanEntry
  {
    int32_t count;
    uint64_t firstFailure;
  };
  void dropOldBans();
  void dropClients(std::list<RfbClient *> *clients);

  std::list<RfbClient *> m_newClients;
  std::list<RfbClient *> m_authorisedClients;
  LocalMutex m_listLock;
  ViewAreaChoice m_sharedViewArea;
  std::map<std::string, BanEntry> m_bans;
  LocalMutex m_banLock;
  WindowsEvent m_allClientsGone;
  Desktop *m_desktop;
  DesktopFactory *m_desktopFactory;
  int m_nextClientId;
  NewConnectionEvents *m_events;
  LogWriter *m_log;
  AccessCheck m_accessCheck;
  Clock m_clock;
  ZombieKiller m_zombieKiller;
};

#endif
