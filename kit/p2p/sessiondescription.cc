/*
 * Defines the strings shared by sessions and their manager, and two linear searches over a
 * description's contents that return the first match or null.
 */
#include "kit/p2p/sessiondescription.h"

namespace cricket {

const char NS_JINGLE[] = "urn:xmpp:jingle:1";
const char NS_TUNNEL[] = "quenlor:jingle:tunnel";
const char STR_TERMINATE_SUCCESS[] = "success";
const char STR_TERMINATE_ERROR[] = "general-error";
const char STR_TERMINATE_INCOMPATIBLE_PARAMETERS[] = "incompatible-parameters";
const char STR_TERMINATE_DECLINE[] = "decline";

const ContentInfo* SessionDescription::FirstContentByType(const std::string& type) const {
  for (const ContentInfo& c : contents_)
    if (c.type == type)
      return &c;
  return nullptr;
}

// The pointer leads into the contents vector, so adding a content can invalidate it; use it at
// once.
ContentInfo* SessionDescription::ContentByName(const std::string& name) {
  for (ContentInfo& c : contents_)
    if (c.name == name)
      return &c;
  return nullptr;
}

}  // namespace cricket
