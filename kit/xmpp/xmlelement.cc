/*
 * Builds, searches, copies and serializes a tree of XML elements. Each node keeps its attributes
 * in a flat list searched from the front, and its children in one list where an entry with a null
 * element pointer is text, so mixed content keeps its order. Writing recurses from Str or Write
 * and passes each element's namespace down as the default for its children; text and attribute
 * values go through Escape on the way out. Parsing is left to XmlParser, which fills a tree
 * through SetAttr, AddElement and AddText.
 */
#include "kit/xmpp/xmlelement.h"

#include <map>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmlparser.h"

namespace buzz {
namespace {

// Attr returns a reference, so the absent case needs a string that outlives the call.
const std::string kEmpty;

// Appends to |out|, byte by byte. Bytes from 0x80 up pass through, which keeps UTF-8 sequences
// whole. The cast to unsigned matters: as a signed char such a byte would compare below 0x20 and
// be dropped.
void Escape(const std::string& in, std::string* out, bool attr) {
  out->reserve(out->size() + in.size());
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"':
        if (attr) *out += "&quot;"; else *out += ch;
        break;
      case '\'':
        if (attr) *out += "&apos;"; else *out += ch;
        break;
      // A parser turns a literal tab, LF or CR in an attribute value into a space, so these go out
      // as character references. LF is 0x0A: high digit 0, low digit A, written as &#x0A;.
      case '\t': case '\n': case '\r':
        if (attr) {
          *out += "&#x";
          *out += "0123456789ABCDEF"[c >> 4];
          *out += "0123456789ABCDEF"[c & 15];
          *out += ';';
        } else {
          *out += ch;
        }
        break;
      default:
        if (c >= 0x20 && c != 0x7f)
          *out += ch;
        break;
    }
  }
}

}  // namespace

XmlElement::XmlElement(const QName& name) : name_(name) {}

XmlElement::XmlElement(const XmlElement& other) { *this = other; }

XmlElement& XmlElement::operator=(const XmlElement& other) {
  if (this == &other)
    return *this;
  name_ = other.name_;
  attrs_ = other.attrs_;
  children_.clear();
  // A Child holds a unique_ptr and cannot be copied as a whole, so each element is cloned through
  // the copy constructor, which recurses down to the leaves.
  for (const Child& c : other.children_) {
    Child copy;
    if (c.element)
      copy.element.reset(new XmlElement(*c.element));
    else
      copy.text = c.text;
    children_.push_back(std::move(copy));
  }
  return *this;
}

XmlElement::~XmlElement() {}

const std::string& XmlElement::Attr(const QName& name) const {
  for (const auto& a : attrs_) {
    if (a.first == name)
      return a.second;
  }
  return kEmpty;
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const auto& a : attrs_) {
    if (a.first == name)
      return true;
  }
  return false;
}

void XmlElement::SetAttr(const QName& name, const std::string& value) {
  for (auto& a : attrs_) {
    if (a.first == name) {
      a.second = value;
      return;
    }
  }
  // Replacing in place above keeps names unique, which is why ClearAttr can stop at its first
  // match.
  attrs_.emplace_back(name, value);
}

void XmlElement::ClearAttr(const QName& name) {
  for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
    if (it->first == name) {
      attrs_.erase(it);
      return;
    }
  }
}

// The returned pointer stays good while |child| is in the tree, because growing children_ moves
// the unique_ptr and not the element. XmlParser relies on this for its stack of open elements. A
// null |child| would be stored as an empty text entry.
XmlElement* XmlElement::AddElement(XmlElement* child) {
  Child c;
  c.element.reset(child);
  children_.push_back(std::move(c));
  return child;
}

void XmlElement::AddText(const std::string& text) {
  if (text.empty())
    return;
  // Adjacent text is merged: "ab" and then "cd" make one child "abcd". This suits expat, which may
  // deliver one run of text in several calls.
  if (!children_.empty() && !children_.back().element) {
    children_.back().text += text;
    return;
  }
  Child c;
  c.text = text;
  children_.push_back(std::move(c));
}

void XmlElement::ClearChildren() { children_.clear(); }

std::string XmlElement::BodyText() const {
  std::string text;
  for (const Child& c : children_) {
    if (!c.element)
      text += c.text;
  }
  return text;
}

void XmlElement::SetBodyText(const std::string& text) {
  std::vector<Child> kept;
  for (Child& c : children_) {
    if (c.element)
      kept.push_back(std::move(c));
  }
  // The new text lands after all kept elements, wherever the old text stood. An empty |text| only
  // removes the old one.
  children_ = std::move(kept);
  AddText(text);
}

std::string XmlElement::TextNamed(const QName& name) const {
  const XmlElement* e = FirstNamed(name);
  return e ? e->BodyText() : std::string();
}

const XmlElement* XmlElement::FirstElement() const {
  for (const Child& c : children_) {
    if (c.element)
      return c.element.get();
  }
  return nullptr;
}

XmlElement* XmlElement::FirstElement() {
  return const_cast<XmlElement*>(
      static_cast<const XmlElement*>(this)->FirstElement());
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  for (const Child& c : children_) {
    if (c.element && c.element->Name() == name)
      return c.element.get();
  }
  return nullptr;
}

XmlElement* XmlElement::FirstNamed(const QName& name) {
  return const_cast<XmlElement*>(
      static_cast<const XmlElement*>(this)->FirstNamed(name));
}

// Direct children only. The pointers are borrowed from this element and die with the children.
std::vector<const XmlElement*> XmlElement::Elements() const {
  std::vector<const XmlElement*> out;
  for (const Child& c : children_) {
    if (c.element)
      out.push_back(c.element.get());
  }
  return out;
}

std::vector<const XmlElement*> XmlElement::ElementsNamed(
    const QName& name) const {
  std::vector<const XmlElement*> out;
  for (const Child& c : children_) {
    if (c.element && c.element->Name() == name)
      out.push_back(c.element.get());
  }
  return out;
}

std::string XmlElement::Str() const {
  std::string out;
  // A sentinel that no real namespace equals forces the declaration.
  Write(&out, std::string(1, '\x01'));
  return out;
}

void XmlElement::Write(std::string* out, const std::string& default_ns) const {
  *out += '<';
  *out += name_.LocalPart();
  const std::string& ns = name_.Namespace();
  // Inside "jabber:client" a child of that namespace gets no declaration, while a child without a
  // namespace gets an empty xmlns, which undoes the inherited default.
  if (ns != default_ns) {
    *out += " xmlns=\"";
    EscapeAttr(ns, out);
    *out += '"';
  }
  // Prefixes are local to this tag: the first foreign namespace becomes a0, the next a1, and a
  // later attribute of a known namespace reuses its prefix. The default namespace cannot serve
  // here, since it does not apply to attributes.
  std::map<std::string, std::string> prefixes;
  for (const auto& a : attrs_) {
    const std::string& ans = a.first.Namespace();
    *out += ' ';
    if (ans == NS_XML) {
      *out += "xml:";
    } else if (!ans.empty()) {
      auto it = prefixes.find(ans);
      if (it == prefixes.end()) {
        std::string prefix = "a" + std::to_string(prefixes.size());
        it = prefixes.emplace(ans, prefix).first;
        *out += "xmlns:" + prefix + "=\"";
        EscapeAttr(ans, out);
        *out += "\" ";
      }
      *out += it->second + ":";
    }
    *out += a.first.LocalPart();
    *out += "=\"";
    EscapeAttr(a.second, out);
    *out += '"';
  }
  if (children_.empty()) {
    *out += "/>";
    return;
  }
  *out += '>';
  for (const Child& c : children_) {
    if (c.element)
      c.element->Write(out, ns);
    else
      EscapeText(c.text, out);
  }
  *out += "</";
  *out += name_.LocalPart();
  *out += '>';
}

std::unique_ptr<XmlElement> XmlElement::ForStr(const std::string& xml) {
  return XmlParser::ParseDocument(xml);
}

void XmlElement::EscapeText(const std::string& in, std::string* out) {
  Escape(in, out, false);
}

void XmlElement::EscapeAttr(const std::string& in, std::string* out) {
  Escape(in, out, true);
}

}  // namespace buzz
