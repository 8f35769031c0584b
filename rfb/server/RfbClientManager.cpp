#include "rfb/server/RfbClientManager.h"

#include <chrono>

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

StringStorage wide(const std::string &text)
{
  return StringStorage(Utf8Codec::toWide(text).c_str());
}
} // namespace

RfbClientManager::RfbClientManager(AccessCheck accessCheck, NewConnectionEvents *events,
                                   LogWriter *log, DesktopFactory *desktopFactory, Clock clock)
  : m_desktop(nullptr), m_desktopFactory(desktopFactory), m_nextClientId(0), m_events(events),
    m_log(log), m_accessCheck(accessCheck), m_clock(clock ? clock : systemMillis)
{
  m_log->info(L"Starting rfb client manager");
}

RfbClientManager::~RfbClientManager()
{
  m_log->info(L"~RfbClientManager() has been called");
  dropAllClients();
  for (;;) {
    {
      AutoLock al(&m_listLock);
      if (m_newClients.empty() && m_authorisedClients.empty()) {
        break;
      }
    }
    // Dropped clients end as soon as their threads see the closed channel; a second drop
    // reaches any client whose channel was closed before it was listed.
    if (!m_allClientsGone.waitForEvent(1000)) {
      dropAllClients();
    }
  }
  m_zombieKiller.killAllZombies();
  {
    AutoLock al(&m_listLock);
    delete m_desktop;
    m_desktop = nullptr;
  }
  m_log->info(L"~RfbClientManager() has been completed");
}

void RfbClientManager::acceptConnection(Channel *channel, const std::string &peerName,
                                        const ViewAreaChoice &serverViewArea, bool viewOnly,
                                        bool outgoing)
{
  if (channel == nullptr) {
    throw Exception(L"No channel for an incoming rfb connection");
  }
  AutoLock al(&m_listLock);
  RfbClient *client = new RfbClient(m_events, channel, peerName, this, this, viewOnly, outgoing,
                                    m_nextClientId, serverViewArea, m_sharedViewArea, m_log);
  m_newClients.push_back(client);
  m_nextClientId++;
}

void RfbClientManager::setViewOnlyForPeer(const std::string &peerName, bool viewOnly)
{
  AutoLock al(&m_listLock);
  for (std::list<RfbClient *> *list : {&m_authorisedClients, &m_newClients}) {
    for (RfbClient *client : *list) {
      if (peerName.empty() || peerName == client->peerName()) {
        client->changeViewOnly(viewOnly);
      }
    }
  }
}

void RfbClientManager::dropClients(std::list<RfbClient *> *clients)
{
  for (RfbClient *client : *clients) {
    client->closeConnection();
  }
}

void RfbClientManager::dropAllClients()
{
  AutoLock al(&m_listLock);
  m_log->notice(L"Dropping all clients");
  dropClients(&m_newClients);
  dropClients(&m_authorisedClients);
}

void RfbClientManager::dropPendingClients()
{
  AutoLock al(&m_listLock);
  dropClients(&m_newClients);
}

void RfbClientManager::dropAuthorisedClients()
{
  AutoLock al(&m_listLock);
  dropClients(&m_authorisedClients);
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

void RfbClientManager::onClientEnded()
{
  Desktop *gone = nullptr;
  {
    AutoLock al(&m_listLock);
    for (std::list<RfbClient *> *list : {&m_newClients, &m_authorisedClients}) {
      for (auto it = list->begin(); it != list->end();) {
        if ((*it)->getState() == RfbClient::CLOSED) {
          m_zombieKiller.addZombie(*it);
          it = list->erase(it);
        } else {
          ++it;
        }
      }
    }
    if (m_desktop != nullptr && m_authorisedClients.empty()) {
      gone = m_desktop;
      m_desktop = nullptr;
    }
  }
  delete gone;
  AutoLock al(&m_listLock);
  if (m_newClients.empty() && m_authorisedClients.empty()) {
    m_allClientsGone.notify();
  }
}

void RfbClientManager::onLocalClipboardChanged(const StringStorage *text)
{
  AutoLock al(&m_listLock);
  for (RfbClient *client : m_authorisedClients) {
    if (client->getState() == RfbClient::NORMAL) {
      client->forwardClipboard(text);
    }
  }
}

void RfbClientManager::distributeUpdate(const UpdateContainer *container,
                                        const CursorShape *shape)
{
  AutoLock al(&m_listLock);
  for (RfbClient *client : m_authorisedClients) {
    if (client->getState() == RfbClient::NORMAL) {
      client->sendUpdate(container, shape);
    }
  }
}

bool RfbClientManager::anyClientAwaitsUpdate()
{
  AutoLock al(&m_listLock);
  for (RfbClient *client : m_authorisedClients) {
    if (client->getState() == RfbClient::NORMAL && client->awaitsUpdate()) {
      return true;
    }
  }
  return false;
}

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
  StringStorage name = wide(client->peerName());
  m_events->onAuthFailed(&name);
}

Desktop *RfbClientManager::onClientAuthorised(RfbClient *client)
{
  {
    AutoLock al(&m_banLock);
    dropOldBans();
    m_bans.erase(client->peerName());
  }
  StringStorage name = wide(client->peerName());
  m_events->onAuthenticated(&name);
  AutoLock al(&m_listLock);
  for (auto it = m_newClients.begin(); it != m_newClients.end(); ++it) {
    if (*it == client) {
      m_newClients.erase(it);
      break;
    }
  }
  m_authorisedClients.push_back(client);
  if (m_desktop == nullptr) {
    m_desktop = m_desktopFactory->makeDesktop(this, this, this, m_log);
    if (m_desktop == nullptr) {
      throw Exception(L"The desktop could not be made");
    }
  }
  return m_desktop;
}

void RfbClientManager::onAbnormalDesktopTerminate()
{
  m_log->error(L"onAbnormalDesktopTerminate() called");
  dropAllClients();
}
