#ifndef KIT_XMPP_JID_H_
#define KIT_XMPP_JID_H_

#include <string>

namespace buzz {

// An XMPP address: node@domain/resource. Node and domain are kept in lower
// case (ASCII folding); the resource keeps its case. An address that cannot be
// parsed is invalid: every part is empty and IsValid() is false.
class Jid {
 public:
  Jid() {}
  explicit Jid(const std::string& jid_string);
  Jid(const std::string& node, const std::string& domain,
      const std::string& resource);

  const std::string& node() const { return node_; }
  const std::string& domain() const { return domain_; }
  const std::string& resource() const { return resource_; }

  std::string Str() const;
  Jid BareJid() const;

  bool IsValid() const { return !domain_.empty(); }
  bool IsBare() const { return IsValid() && resource_.empty(); }
  bool IsFull() const { return IsValid() && !resource_.empty(); }

  bool BareEquals(const Jid& other) const {
    return node_ == other.node_ && domain_ == other.domain_;
  }
  bool operator==(const Jid& other) const {
    return BareEquals(other) && resource_ == other.resource_;
  }
  bool operator!=(const Jid& other) const { return !(*this == other); }
  bool operator<(const Jid& other) const { return Compare(other) < 0; }
  int Compare(const Jid& other) const;

 private:
  void Assign(const std::string& node, const std::string& domain,
              const std::string& resource);

  std::string node_;
  std::string domain_;
  std::string resource_;
};

}  // namespace buzz

#endif  // KIT_XMPP_JID_H_
