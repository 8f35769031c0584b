/*
 * Joins namespace and local name, leaving out the colon when there is no namespace.
 */
#include "kit/xmpp/qname.h"

namespace buzz {

std::string QName::Merged() const {
  if (namespace_.empty())
    return local_part_;
  return namespace_ + ":" + local_part_;
}

}  // namespace buzz
