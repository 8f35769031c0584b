// What a Jingle session offers and answers: its contents, each with a
// description element of the content's namespace and an ICE transport.
#ifndef KIT_P2P_SESSIONDESCRIPTION_H_
#define KIT_P2P_SESSIONDESCRIPTION_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/p2p/transportinfo.h"
#include "kit/xmpp/xmlelement.h"

namespace cricket {

extern const char NS_JINGLE[];         // urn:xmpp:jingle:1
extern const char NS_TUNNEL[];         // quenlor:jingle:tunnel
extern const char STR_TERMINATE_SUCCESS[];               // "success"
extern const char STR_TERMINATE_ERROR[];                 // "general-error"
extern const char STR_TERMINATE_INCOMPATIBLE_PARAMETERS[];
extern const char STR_TERMINATE_DECLINE[];               // "decline"

struct ContentInfo {
  std::string name;
  std::string type;  // the description's namespace
  std::shared_ptr<buzz::XmlElement> description;
  TransportInfo transport;
  bool has_transport = false;
};

class SessionDescription {
 public:
  void AddContent(const ContentInfo& content) { contents_.push_back(content); }
  const std::vector<ContentInfo>& contents() const { return contents_; }
  std::vector<ContentInfo>& contents() { return contents_; }
  const ContentInfo* FirstContentByType(const std::string& type) const;
  ContentInfo* ContentByName(const std::string& name);

 private:
  std::vector<ContentInfo> contents_;
};

}  // namespace cricket

#endif  // KIT_P2P_SESSIONDESCRIPTION_H_
