/*
 * Keeps three maps keyed by capability code, plus a list of accepted codes in the order the
 * server's records matched. add() must come before enable(), because a record whose code is not
 * registered is refused. Later queries read the flag map or the list.
 */
#include "rfb/viewer/CapsContainer.h"

#include "rfb/common/AutoLock.h"

CapsContainer::CapsContainer()
{
}

CapsContainer::~CapsContainer()
{
}

void CapsContainer::add(int32_t code, const char *vendor, const char *name,
                        const StringStorage &desc)
{
  // Delegates before taking the lock, so m_mapLock is locked once, in the other overload.
  add(RfbCapabilityInfo(code, vendor, name), desc);
}

void CapsContainer::add(const RfbCapabilityInfo &capability, const StringStorage &desc)
{
  AutoLock al(&m_mapLock);
  m_infoMap[capability.code] = capability;
  m_descMap[capability.code] = desc;
  m_enableMap[capability.code] = false;
}

bool CapsContainer::enable(const RfbCapabilityInfo &received)
{
  AutoLock al(&m_mapLock);
  auto it = m_infoMap.find(received.code);
  if (it == m_infoMap.end()) {
    return false;
  }
  if (!it->second.signaturesEqual(received)) {
    m_enableMap[received.code] = false;
    return false;
  }
  m_enableMap[received.code] = true;
  m_plist.push_back(received.code);
  return true;
}

bool CapsContainer::isEnabled(int32_t code)
{
  AutoLock al(&m_mapLock);
  auto it = m_enableMap.find(code);
  // find() is used rather than operator[], so asking about an unknown code adds no entry.
  return it != m_enableMap.end() && it->second;
}

size_t CapsContainer::numEnabled()
{
  AutoLock al(&m_mapLock);
  return m_plist.size();
}

int32_t CapsContainer::getByOrder(size_t index)
{
  AutoLock al(&m_mapLock);
  return index < m_plist.size() ? m_plist[index] : 0;
}

std::vector<int32_t> CapsContainer::getEnabledCapabilities()
{
  AutoLock al(&m_mapLock);
  // The copy is made under the lock, so the caller can walk it freely.
  return m_plist;
}
