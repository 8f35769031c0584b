/*
 * Parses, checks and normalizes XMPP addresses. Both non-trivial constructors end in Assign, which
 * stores the three parts only if all of them pass, so an address is either complete or entirely
 * empty. Comparison can then be plain string comparison, since the case of node and domain is
 * already folded.
 */
#include "kit/xmpp/jid.h"

namespace buzz {
namespace {

const size_t kMaxPartLength = 1023;

std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool HasControlChars(const std::string& s) {
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

// An empty node passes, since a server address is a domain alone.
bool ValidNode(const std::string& node) {
  if (node.size() > kMaxPartLength || HasControlChars(node))
    return false;
  for (char c : node) {
    switch (c) {
      case ' ': case '"': case '&': case '\'': case '/':
      case ':': case '<': case '>': case '@':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool ValidDomain(const std::string& domain) {
  if (domain.empty() || domain.size() > kMaxPartLength ||
      HasControlChars(domain))
    return false;
  for (char c : domain) {
    if (c == ' ' || c == '@' || c == '/' || c == '"' || c == '<' || c == '>' ||
        c == '&' || c == '\'')
      return false;
  }
  return domain.front() != '.' && domain.back() != '.';
}

bool ValidResource(const std::string& resource) {
  return resource.size() <= kMaxPartLength && !HasControlChars(resource);
}

}  // namespace

Jid::Jid(const std::string& jid_string) {
  if (jid_string.empty())
    return;
  // The first slash is found before any "@" is looked for, so "room@conf/a/b@c" keeps "a/b@c" as
  // its resource.
  size_t slash = jid_string.find('/');
  std::string bare = jid_string.substr(0, slash);
  std::string resource;
  if (slash != std::string::npos) {
    resource = jid_string.substr(slash + 1);
    if (resource.empty())
      return;
  }
  size_t at = bare.find('@');
  std::string node;
  std::string domain = bare;
  if (at != std::string::npos) {
    node = bare.substr(0, at);
    domain = bare.substr(at + 1);
    // "@conf" is refused here, while "conf" without the "@" is a valid address with no node.
    if (node.empty())
      return;
  }
  Assign(node, domain, resource);
}

Jid::Jid(const std::string& node, const std::string& domain,
         const std::string& resource) {
  Assign(node, domain, resource);
}

void Jid::Assign(const std::string& node, const std::string& domain,
                 const std::string& resource) {
  if (!ValidNode(node) || !ValidDomain(domain) || !ValidResource(resource))
    return;
  node_ = Lower(node);
  domain_ = Lower(domain);
  resource_ = resource;
}

std::string Jid::Str() const {
  if (!IsValid())
    return std::string();
  std::string s;
  if (!node_.empty())
    s = node_ + "@";
  s += domain_;
  if (!resource_.empty())
    s += "/" + resource_;
  return s;
}

Jid Jid::BareJid() const {
  if (!IsValid())
    return Jid();
  return Jid(node_, domain_, std::string());
}

// Orders by domain, then node, then resource, so addresses with the same bare part sort next to
// each other.
int Jid::Compare(const Jid& other) const {
  int c = domain_.compare(other.domain_);
  if (c == 0)
    c = node_.compare(other.node_);
  if (c == 0)
    c = resource_.compare(other.resource_);
  return c;
}

}  // namespace buzz
