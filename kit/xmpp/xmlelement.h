#ifndef KIT_XMPP_XMLELEMENT_H_
#define KIT_XMPP_XMLELEMENT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/xmpp/qname.h"

namespace buzz {

// One XML element with its attributes and its children (elements and text), in
// document order. An element owns its children. Copying copies the whole tree.
class XmlElement {
 public:
  explicit XmlElement(const QName& name);
  XmlElement(const XmlElement& other);
  XmlElement& operator=(const XmlElement& other);
  ~XmlElement();

  const QName& Name() const { return name_; }
  void SetName(const QName& name) { name_ = name; }

  // The value of an attribute, or "" when it is absent.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  void SetAttr(const QName& name, const std::string& value);
  void ClearAttr(const QName& name);
  const std::vector<std::pair<QName, std::string>>& Attrs() const {
    return attrs_;
  }

  // Takes ownership of |child| and returns it.
  XmlElement* AddElement(XmlElement* child);
  void AddText(const std::string& text);
  // Drops every child.
  void ClearChildren();

  // The text children of this element, concatenated.
  std::string BodyText() const;
  // Replaces the text children by one text.
  void SetBodyText(const std::string& text);
  // BodyText() of the first child element named |name|, or "".
  std::string TextNamed(const QName& name) const;

  // The first child element, the first one with |name|, or null.
  const XmlElement* FirstElement() const;
  XmlElement* FirstElement();
  const XmlElement* FirstNamed(const QName& name) const;
  XmlElement* FirstNamed(const QName& name);
  std::vector<const XmlElement*> Elements() const;
  std::vector<const XmlElement*> ElementsNamed(const QName& name) const;

  // The element as XML text, with its namespace declared on it.
  std::string Str() const;
  // The element as XML text inside a parent whose default namespace is
  // |default_ns| (stanzas inside "jabber:client" need no declaration).
  void Write(std::string* out, const std::string& default_ns) const;

  // Parses one complete XML document; null when it is not well-formed.
  static std::unique_ptr<XmlElement> ForStr(const std::string& xml);

  // Text escaped for element content and for attribute values. Characters
  // that XML 1.0 cannot carry (control characters but tab, LF and CR) are
  // dropped so that no peer text can break the stream.
  static void EscapeText(const std::string& in, std::string* out);
  static void EscapeAttr(const std::string& in, std::string* out);

 private:
  struct Child {
    std::unique_ptr<XmlElement> element;  // null for a text child
    std::string text;
  };

  QName name_;
  std::vector<std::pair<QName, std::string>> attrs_;
  std::vector<Child> children_;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMLELEMENT_H_
