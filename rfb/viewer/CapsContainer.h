#ifndef RFB_VIEWER_CAPSCONTAINER_H
#define RFB_VIEWER_CAPSCONTAINER_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/RfbCapabilityInfo.h"
#include "rfb/common/StringStorage.h"

#include <map>
#include <vector>

// The capabilities of one kind (authentication, server messages, client messages or
// encodings) that the viewer supports, matched against the records a server announces.
// A received record counts only when the same code was registered with the same vendor and
// name signatures. Every operation takes the table's own lock.
class CapsContainer
{
public:
  CapsContainer();
  virtual ~CapsContainer();

  // Registers (or replaces) a capability; its enabled flag starts cleared.
  void add(int32_t code, const char *vendor, const char *name, const StringStorage &desc);
  void add(const RfbCapabilityInfo &capability, const StringStorage &desc);

  // Offers a received record: true (and the code appended to the enabled list) when it
  // matches the registered one byte for byte.
  bool enable(const RfbCapabilityInfo &received);

  bool isEnabled(int32_t code);
  size_t numEnabled();
  // The code at that position of the enabled list, or 0 beyond its end.
  int32_t getByOrder(size_t index);
  std::vector<int32_t> getEnabledCapabilities();

private:
  std::map<int32_t, RfbCapabilityInfo> m_infoMap;
  std::map<int32_t, StringStorage> m_descMap;
  std::map<int32_t, bool> m_enableMap;
  std::vector<int32_t> m_plist;
  LocalMutex m_mapLock;
};

#endif
