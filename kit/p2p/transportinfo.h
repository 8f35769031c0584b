// ICE candidates and credentials of one content, and their XEP-0176 form.
#ifndef KIT_P2P_TRANSPORTINFO_H_
#define KIT_P2P_TRANSPORTINFO_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/xmlelement.h"

namespace cricket {

extern const char NS_JINGLE_ICE_UDP[];  // urn:xmpp:jingle:transports:ice-udp:1

struct Candidate {
  int component = 1;
  std::string foundation;
  int generation = 0;
  std::string id;
  std::string ip;
  int port = 0;
  uint32_t priority = 0;
  std::string protocol = "udp";
  std::string type;  // host, srflx, prflx, relay
  std::string rel_addr;
  int rel_port = 0;

  bool operator==(const Candidate& o) const;
};

struct TransportInfo {
  std::string ufrag;
  std::string pwd;
  std::vector<Candidate> candidates;
};

// Limits on what a peer may send.
const size_t kMaxCandidates = 32;
const size_t kMaxIceTextLength = 256;

// The <transport/> element of XEP-0176.
std::unique_ptr<buzz::XmlElement> WriteTransportInfo(const TransportInfo& info);
// Reads a <transport/> element; false (and |info| unspecified) when it is not
// one, when a credential or a candidate is malformed or out of range, or when
// there are too many candidates.
bool ReadTransportInfo(const buzz::XmlElement* elem, TransportInfo* info);

}  // namespace cricket

#endif  // KIT_P2P_TRANSPORTINFO_H_
