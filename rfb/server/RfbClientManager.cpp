/*
 * Tracks each client from the moment its channel is accepted until its thread has finished. A
 * client starts in the new list, moves to the authorised list in onClientAuthorised, goes to the
 * ended list once onClientEnded sees it closed, and is handed to the zombie killer when no pin is
 * left on it. Calls into clients go through PinnedClients, which copies the lists under the list
 * lock and then works without it. The desktop follows the authorised list: the first entry causes
 * it to be made, and an empty list causes it to be deleted. Refusals are counted per peer name
 * under a separate lock.
 */
#include "rfb/server/RfbClientManager.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/server/Desktop.h"

namespace {
uint64_t systemMillis()
{
  using namespace std::chrono;
  return static_cast<uint64_t>(
    duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Peer names are kept as UTF-8, while the event sink takes wide strings.
StringStorage wide(const std::string &text)
{
  return StringStorage(Utf8Codec::toWide(text).c_str());
}
} // namespace

// The clients of some lists at one moment, in list order. None of them is deleted before this
// goes, so the manager calls into them without holding the list lock.
class RfbClientManager::PinnedClients
{
public:
  PinnedClients(RfbClientManager *manager, std::initializer_list<std::list<RfbClient *> *> lists)
    : m_manager(manager)
  {
    // All the lists are copied under one hold of the lock, so a client that is moving from new to
    // authorised is seen exactly once, neither missed nor visited twice.
    AutoLock al(&m_manager->m_listLock);
    for (std::list<RfbClient *> *list : lists) {
      for (RfbClient *client : *list) {
        m_clients.push_back(client);
        // Pins are counted because several threads may hold the same client at once: with two
        // overlapping sets the count is 2, and the client stays pinned until both have gone.
        m_manager->m_pins[client]++;
      }
    }
  }
  ~PinnedClients()
  {
    AutoLock al(&m_manager->m_listLock);
    for (RfbClient *client : m_clients) {
      auto it = m_manager->m_pins.find(client);
      // The entry has to be erased at zero, not just left there: collectEndedClients tests whether
      // the key is present, so a leftover zero would keep the client from being collected.
      if (--it->second == 0) {
        m_manager->m_pins.erase(it);
      }
    }
    // A client that ended during the calls was held back by this pin, so it is collected here,
    // under the same lock.
    m_manager->collectEndedClients();
  }
  std::vector<RfbClient *>::const_iterator begin() const { return m_clients.begin(); }
  std::vector<RfbClient *>::const_iterator end() const { return m_clients.end(); }

private:
  PinnedClients(const PinnedClients &) = delete;
  PinnedClients &operator=(const PinnedClients &) = delete;

  RfbClientManager *m_manager;
  std::vector<RfbClient *> m_clients;
};

RfbClientManager::RfbClientManager(AccessCheck accessCheck, NewConnectionEvents *events,
                                   LogWriter *log, DesktopFactory *desktopFactory, Clock clock)
  : m_desktop(nullptr), m_makingDesktop(false), m_deletingDesktop(false), m_desktopFactory(desktopFactory),
    m_nextClientId(0), m_events(events), m_log(log), m_accessCheck(accessCheck),
    m_clock(clock ? clock : systemMillis), m_clipboardToViewers(true)
{
  m_log->info(L"Starting rfb client manager");
}

RfbClientManager::~RfbClientManager()
{
  m_log->info(L"~RfbClientManager() has been called");
  dropAllClients();
  for (;;) {
    {
      // The lists decide, not the event: it is notified whenever the manager runs empty, so a
      // signal may date from an earlier moment.
      AutoLock al(&m_listLock);
      if (noClientsLeft()) {
        break;
      }
    }
    // Dropped clients end as soon as their threads see the closed channel; a second drop
    // reaches any client whose channel was closed before it was listed.
    if (!m_allClientsGone.waitForEvent(1000)) {
      dropAllClients();
    }
  }
  // The clients were given this manager as their listener, so the killer must finish with them
  // while the members still exist.
  m_zombieKiller.killAllZombies();
  {
    AutoLock al(&m_listLock);
    delete m_desktop;
    m_desktop = nullptr;
  }
  m_log->info(L"~RfbClientManager() has been completed");
}

void RfbClientManager::acceptConnection(std::shared_ptr<Channel> channel,
                                        const std::string &peerName,
                                        const ViewAreaChoice &serverViewArea, bool viewOnly,
                                        bool outgoing)
{
  if (channel == nullptr) {
    throw Exception(L"No channel for an incoming rfb connection");
  }
  // The lock is held from construction to listing, so a callback from the new client that needs
  // the lists waits until the client can be found there.
  AutoLock al(&m_listLock);
  RfbClient *client = new RfbClient(m_events, std::move(channel), peerName, this, this, viewOnly,
                                    outgoing, m_nextClientId, serverViewArea, m_sharedViewArea,
                                    m_log);
  m_newClients.push_back(client);
  m_nextClientId++;
}

void RfbClientManager::setViewOnlyForPeer(const std::string &peerName, bool viewOnly)
{
  PinnedClients clients(this, {&m_authorisedClients, &m_newClients});
  for (RfbClient *client : clients) {
    if (peerName.empty() || peerName == client->peerName()) {
      client->changeViewOnly(viewOnly);
    }
  }
}

void RfbClientManager::dropClients(std::initializer_list<std::list<RfbClient *> *> lists)
{
  PinnedClients clients(this, lists);
  for (RfbClient *client : clients) {
    client->closeConnection();
  }
}

void RfbClientManager::dropAllClients()
{
  m_log->notice(L"Dropping all clients");
  dropClients({&m_newClients, &m_authorisedClients});
}

void RfbClientManager::dropPendingClients()
{
  dropClients({&m_newClients});
}

void RfbClientManager::dropAuthorisedClients()
{
  dropClients({&m_authorisedClients});
}

int RfbClientManager::pendingClientCount()
{
  AutoLock al(&m_listLock);
  return static_cast<int>(m_newClients.size());
}

int RfbClientManager::authorisedClientCount()
{
  AutoLock al(&m_listLock);
  return static_cast<int>(m_authorisedClients.size());
}

bool RfbClientManager::hasDesktop()
{
  AutoLock al(&m_listLock);
  return m_desktop != nullptr;
}

// The caller holds the list lock. Ended clients count too, since a pinned one may still be in use.
bool RfbClientManager::noClientsLeft() const
{
  return m_newClients.empty() && m_authorisedClients.empty() && m_endedClients.empty();
}

void RfbClientManager::collectEndedClients()
{
  for (auto it = m_endedClients.begin(); it != m_endedClients.end();) {
    if (m_pins.count(*it) == 0) {
      m_zombieKiller.addZombie(*it);
      it = m_endedClients.erase(it);
    } else {
      ++it;
    }
  }
  if (noClientsLeft()) {
    m_allClientsGone.notify();
  }
}

void RfbClientManager::onClientEnded()
{
  Desktop *gone = nullptr;
  {
    AutoLock al(&m_listLock);
    // The callback does not say which client ended, so both lists are swept by state. One call may
    // collect several clients, and a later call may then find nothing to do.
    for (std::list<RfbClient *> *list : {&m_newClients, &m_authorisedClients}) {
      for (auto it = list->begin(); it != list->end();) {
        if ((*it)->getState() == RfbClient::CLOSED) {
          m_endedClients.push_back(*it);
          it = list->erase(it);
        } else {
          ++it;
        }
      }
    }
    // Clients still in their handshake do not keep the desktop alive; only authorised ones do.
    if (m_desktop != nullptr && m_authorisedClients.empty()) {
      gone = m_desktop;
      m_desktop = nullptr;
      m_deletingDesktop = true;
    }
  }
  // Deleted without the list lock (its threads may still report to the manager), but a new
  // desktop is made only after this one has gone: the screen, the input devices and the
  // clipboard belong to one desktop at a time.
  delete gone;
  AutoLock al(&m_listLock);
  // The flag is cleared under the lock and the waiters are woken, so that one of them can go on to
  // make the next desktop.
  if (gone != nullptr) {
    m_deletingDesktop = false;
    m_desktopMade.notify_all();
  }
  collectEndedClients();
}

void RfbClientManager::setClipboardToViewers(bool allowed)
{
  // Held to the end, so a text being forwarded is finished before pending ones are dropped, and
  // none can slip in between. The clipboard lock is taken before the list lock, here and in
  // onLocalClipboardChanged; the reverse order could deadlock.
  AutoLock al(&m_clipboardLock);
  m_clipboardToViewers = allowed;
  if (allowed) {
    return;
  }
  PinnedClients clients(this, {&m_authorisedClients});
  for (RfbClient *client : clients) {
    client->dropPendingClipboard();
  }
}

void RfbClientManager::onLocalClipboardChanged(const StringStorage *text)
{
  AutoLock al(&m_clipboardLock);
  if (!m_clipboardToViewers) {
    return;
  }
  PinnedClients clients(this, {&m_authorisedClients});
  for (RfbClient *client : clients) {
    if (client->getState() == RfbClient::NORMAL) {
      client->forwardClipboard(text);
    }
  }
}

void RfbClientManager::distributeUpdate(const UpdateContainer *container,
                                        const CursorShape *shape)
{
  PinnedClients clients(this, {&m_authorisedClients});
  for (RfbClient *client : clients) {
    if (client->getState() == RfbClient::NORMAL) {
      client->sendUpdate(container, shape);
    }
  }
}

bool RfbClientManager::anyClientAwaitsUpdate()
{
  PinnedClients clients(this, {&m_authorisedClients});
  for (RfbClient *client : clients) {
    if (client->getState() == RfbClient::NORMAL && client->awaitsUpdate()) {
      // Leaving early is fine for the pins: the destructor of the set releases them all.
      return true;
    }
  }
  return false;
}

// The caller holds the ban lock. The period runs from the first failure and later ones do not
// extend it: with a first failure at 100000, the entry is kept at 129999 and erased at 130000.
void RfbClientManager::dropOldBans()
{
  uint64_t now = m_clock();
  for (auto it = m_bans.begin(); it != m_bans.end();) {
    if (now - it->second.firstFailure >= BAN_PERIOD_MS) {
      it = m_bans.erase(it);
    } else {
      ++it;
    }
  }
}

bool RfbClientManager::isPeerBanned(RfbClient *client)
{
  AutoLock al(&m_banLock);
  dropOldBans();
  auto it = m_bans.find(client->peerName());
  return it != m_bans.end() && it->second.count >= BAN_FAILURES;
}

bool RfbClientManager::checkAccess(RfbClient *client)
{
  // Without an access check nobody is admitted.
  return m_accessCheck && m_accessCheck(client->peerName());
}

void RfbClientManager::noteAuthFailure(RfbClient *client)
{
  {
    AutoLock al(&m_banLock);
    dropOldBans();
    auto it = m_bans.find(client->peerName());
    if (it == m_bans.end()) {
      m_bans[client->peerName()] = BanEntry{0, m_clock()};
    } else {
      it->second.count++;
    }
  }
  // The ban lock is released by now, so the event sink is not called under it.
  StringStorage name = wide(client->peerName());
  m_events->onAuthFailed(&name);
}

Desktop *RfbClientManager::onClientAuthorised(RfbClient *client)
{
  {
    AutoLock al(&m_banLock);
    dropOldBans();
    // A successful authorisation wipes the peer's earlier failures, so they do not add up with
    // later ones.
    m_bans.erase(client->peerName());
  }
  StringStorage name = wide(client->peerName());
  m_events->onAuthenticated(&name);
  std::unique_lock<LocalMutex> lock(m_listLock);
  for (auto it = m_newClients.begin(); it != m_newClients.end(); ++it) {
    if (*it == client) {
      m_newClients.erase(it);
      break;
    }
  }
  // Listed before the desktop is looked at: from here on onClientEnded finds the list filled and
  // leaves an existing desktop alone.
  m_authorisedClients.push_back(client);
  // The desktop is made without the list lock: it may report to the manager from its own
  // threads before it is complete. Clients authorised meanwhile wait for the same desktop.
  while (m_desktop == nullptr) {
    if (m_makingDesktop || m_deletingDesktop) {
      // The wait gives up the list lock. The loop then tests everything again, as the wake may be
      // spurious or the making may have failed.
      m_desktopMade.wait(lock);
      continue;
    }
    m_makingDesktop = true;
    lock.unlock();
    Desktop *desktop = nullptr;
    try {
      desktop = m_desktopFactory->makeDesktop(this, this, this, m_log);
    } catch (...) {
      // The flag must be reset before the exception leaves, or the waiting clients would never
      // wake. One of them then calls the factory itself. This client stays in the authorised list
      // until onClientEnded finds it closed.
      lock.lock();
      m_makingDesktop = false;
      m_desktopMade.notify_all();
      throw;
    }
    lock.lock();
    m_makingDesktop = false;
    m_desktop = desktop;
    m_desktopMade.notify_all();
    if (desktop == nullptr) {
      throw Exception(L"The desktop could not be made");
    }
  }
  return m_desktop;
}

void RfbClientManager::onAbnormalDesktopTerminate()
{
  m_log->error(L"onAbnormalDesktopTerminate() called");
  // Only the clients are dropped here. The desktop is deleted by onClientEnded, once the last
  // authorised client has closed.
  dropAllClients();
}
