/*
 * Converts ICE credentials and candidates to and from their XML transport element. Writing copies
 * the fields out without checking them, while reading checks each value against a range or
 * character set before storing it. The small helpers do those checks and leave the decision to
 * ReadTransportInfo, which refuses the whole element at the first bad value. A caller therefore
 * uses the result only when it returns true.
 */
#include "kit/p2p/transportinfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include "kit/xmpp/qname.h"

namespace cricket {

const char NS_JINGLE_ICE_UDP[] = "urn:xmpp:jingle:transports:ice-udp:1";

namespace {

const buzz::QName QN_TRANSPORT(NS_JINGLE_ICE_UDP, "transport");
const buzz::QName QN_CANDIDATE(NS_JINGLE_ICE_UDP, "candidate");

// A decimal number in [lo, hi]; nothing else in the text.
bool ParseNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  // Ten digits are enough for the largest bound used here, 4294967295, and keep strtoll far from
  // overflow. The cap counts leading zeros too, so an eleven-character "00000000001" is refused.
  if (text.empty() || text.size() > 10)
    return false;
  // strtoll would accept leading spaces, a sign or trailing text, so each character is checked
  // first.
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  int64_t v = strtoll(text.c_str(), nullptr, 10);
  if (v < lo || v > hi)
    return false;
  *out = v;
  return true;
}

bool IceText(const std::string& text, bool allow_empty) {
  if (text.size() > kMaxIceTextLength || (!allow_empty && text.empty()))
    return false;
  // Accepts 0x21 to 0x7e, printable ASCII without the space. The unsigned type matters: bytes from
  // 0x80 up would be negative in a signed char.
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f)
      return false;
  return true;
}

bool IpText(const std::string& text) {
  // Sized for IPv6, the larger of the two forms. The parsed bytes are discarded; only whether the
  // text is a numeric address counts, so host names fail.
  unsigned char buf[sizeof(struct in6_addr)];
  return !text.empty() && text.size() < 64 &&
         (inet_pton(AF_INET, text.c_str(), buf) == 1 ||
          inet_pton(AF_INET6, text.c_str(), buf) == 1);
}

}  // namespace

bool Candidate::operator==(const Candidate& o) const {
  // Compares all the fields of Candidate; a field added to the struct has to be added here too.
  return component == o.component && foundation == o.foundation &&
         generation == o.generation && id == o.id && ip == o.ip && port == o.port &&
         priority == o.priority && protocol == o.protocol && type == o.type &&
         rel_addr == o.rel_addr && rel_port == o.rel_port;
}

std::unique_ptr<buzz::XmlElement> WriteTransportInfo(const TransportInfo& info) {
  std::unique_ptr<buzz::XmlElement> t(new buzz::XmlElement(QN_TRANSPORT));
  t->SetAttr(buzz::QName("ufrag"), info.ufrag);
  t->SetAttr(buzz::QName("pwd"), info.pwd);
  for (const Candidate& c : info.candidates) {
    buzz::XmlElement* e = t->AddElement(new buzz::XmlElement(QN_CANDIDATE));
    e->SetAttr(buzz::QName("component"), std::to_string(c.component));
    e->SetAttr(buzz::QName("foundation"), c.foundation);
    e->SetAttr(buzz::QName("generation"), std::to_string(c.generation));
    e->SetAttr(buzz::QName("id"), c.id);
    e->SetAttr(buzz::QName("ip"), c.ip);
    e->SetAttr(buzz::QName("port"), std::to_string(c.port));
    e->SetAttr(buzz::QName("priority"), std::to_string(c.priority));
    e->SetAttr(buzz::QName("protocol"), c.protocol);
    e->SetAttr(buzz::QName("type"), c.type);
    // The related address and port are written as a pair or not at all, which is how
    // ReadTransportInfo expects them.
    if (!c.rel_addr.empty()) {
      e->SetAttr(buzz::QName("rel-addr"), c.rel_addr);
      e->SetAttr(buzz::QName("rel-port"), std::to_string(c.rel_port));
    }
  }
  return t;
}

bool ReadTransportInfo(const buzz::XmlElement* elem, TransportInfo* info) {
  if (!elem || elem->Name() != QN_TRANSPORT)
    return false;
  info->ufrag = elem->Attr(buzz::QName("ufrag"));
  info->pwd = elem->Attr(buzz::QName("pwd"));
  // Drops candidates left from an earlier use of the same object, since the loop below only
  // appends.
  info->candidates.clear();
  if (!IceText(info->ufrag, false) || !IceText(info->pwd, false))
    return false;
  std::vector<const buzz::XmlElement*> list = elem->ElementsNamed(QN_CANDIDATE);
  // 32 candidates pass; with 33 the whole element is refused rather than cut short.
  if (list.size() > kMaxCandidates)
    return false;
  for (const buzz::XmlElement* e : list) {
    Candidate c;
    int64_t v = 0;
    if (!ParseNumber(e->Attr(buzz::QName("component")), 1, 256, &v))
      return false;
    c.component = static_cast<int>(v);
    if (!ParseNumber(e->Attr(buzz::QName("port")), 1, 65535, &v))
      return false;
    c.port = static_cast<int>(v);
    // The upper bound is the largest uint32_t, so the cast below loses nothing.
    if (!ParseNumber(e->Attr(buzz::QName("priority")), 1, 0xffffffffLL, &v))
      return false;
    c.priority = static_cast<uint32_t>(v);
    // Generation is optional and stays 0 when absent; when present it must be valid.
    if (e->HasAttr(buzz::QName("generation"))) {
      if (!ParseNumber(e->Attr(buzz::QName("generation")), 0, 255, &v))
        return false;
      c.generation = static_cast<int>(v);
    }
    c.foundation = e->Attr(buzz::QName("foundation"));
    c.id = e->Attr(buzz::QName("id"));
    c.ip = e->Attr(buzz::QName("ip"));
    c.protocol = e->Attr(buzz::QName("protocol"));
    c.type = e->Attr(buzz::QName("type"));
    // The id may be empty, but the foundation needs 1 to 32 characters. The protocol comparison is
    // exact, so "UDP" is refused.
    if (!IceText(c.foundation, false) || c.foundation.size() > 32 || !IceText(c.id, true) ||
        !IpText(c.ip) || c.protocol != "udp")
      return false;
    if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay")
      return false;
    // A related address needs a valid port beside it, where 0 is allowed, unlike the candidate's
    // own port. A rel-port without rel-addr is ignored.
    if (e->HasAttr(buzz::QName("rel-addr"))) {
      c.rel_addr = e->Attr(buzz::QName("rel-addr"));
      if (!IpText(c.rel_addr) ||
          !ParseNumber(e->Attr(buzz::QName("rel-port")), 0, 65535, &v))
        return false;
      c.rel_port = static_cast<int>(v);
    }
    info->candidates.push_back(c);
  }
  return true;
}

}  // namespace cricket
