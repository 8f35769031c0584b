#ifndef KIT_XMPP_QNAME_H_
#define KIT_XMPP_QNAME_H_

#include <string>

namespace buzz {

// A namespace-qualified XML name. Attributes without a namespace have an empty
// namespace.
class QName {
 public:
  QName() {}
  QName(const std::string& ns, const std::string& local)
      : namespace_(ns), local_part_(local) {}
  // A name without a namespace.
  explicit QName(const std::string& local) : local_part_(local) {}

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_part_; }
  // "ns:local", or "local" without a namespace; for logs.
  std::string Merged() const;

  bool operator==(const QName& o) const {
    return local_part_ == o.local_part_ && namespace_ == o.namespace_;
  }
  bool operator!=(const QName& o) const { return !(*this == o); }
  bool operator<(const QName& o) const {
    return namespace_ < o.namespace_ ||
           (namespace_ == o.namespace_ && local_part_ < o.local_part_);
  }

 private:
  std::string namespace_;
  std::string local_part_;
};

}  // namespace buzz

#endif  // KIT_XMPP_QNAME_H_
