#ifndef KIT_XMPP_XMLPARSER_H_
#define KIT_XMPP_XMLPARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/xmlelement.h"

struct XML_ParserStruct;

namespace buzz {

// Receives what the parser finds in an XMPP stream. Called from inside
// XmlParser::Parse, on the thread that feeds it. The handler may call
// XmlParser::Reset from any of these calls; it must not delete the parser.
class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() {}
  // The opening <stream:stream> element, without children.
  virtual void StartStream(const XmlElement& header) = 0;
  // One complete top-level element of the stream.
  virtual void Stanza(const XmlElement& stanza) = 0;
  // The peer closed the stream element.
  virtual void EndStream() = 0;
  // The input is not well-formed, declares a DTD, or is no XMPP stream.
  // Reported once; the parser then ignores all input until Reset.
  virtual void ParseError() = 0;
};

// A push parser of the XMPP stream over expat. The input is untrusted: the
// nesting depth, the attributes of an element and the size of one stanza are
// bounded, and DTDs (with their entity tricks) are refused.
//
// A stanza that exceeds a bound is a peer's doing (the server relays what
// other accounts send): it is skipped to its end and dropped with a Warning
// line, and the stream goes on with the next stanza. Skipping holds nothing
// but the nesting depth, and it is bounded too: a stanza that runs on for
// more than |max_skipped_bytes| of input, like input that is not well-formed,
// breaks the stream (ParseError). ParseDocument drops nothing: a document
// over a bound is refused.
class XmlParser {
 public:
  struct Limits {
    size_t max_depth = 32;              // of a stanza's elements
    size_t max_attributes = 64;         // of one element
    size_t max_stanza_bytes = 256 * 1024;  // names, attributes and text
    size_t max_skipped_bytes = 1024 * 1024;  // input of one dropped stanza
  };

  explicit XmlParser(XmlParseHandler* handler);
  XmlParser(XmlParseHandler* handler, const Limits& limits);
  ~XmlParser();

  // Feeds bytes of the stream. Returns false once the stream is broken.
  bool Parse(const char* data, size_t len);
  // Starts a new stream (after STARTTLS and after authentication). Bytes
  // that remain of the chunk being parsed belong to the old stream and are
  // dropped.
  void Reset();
  bool failed() const { return failed_; }

  // Parses one whole document (no stream element around it).
  static std::unique_ptr<XmlElement> ParseDocument(const std::string& xml);

 private:
  XmlParser(XmlParseHandler* handler, const Limits& limits, bool document);
  void Create();
  void Fail();
  bool Count(size_t bytes);
  // Drops the stanza being read because it is |reason| (|name|: the element
  // where that showed), and skips its rest.
  void Skip(const char* reason, const char* name);
  // While skipping: fails the stream once the stanza runs on too long.
  bool SkipWithinBounds();

  static void OnStartElement(void* user, const char* name, const char** atts);
  static void OnEndElement(void* user, const char* name);
  static void OnCharacters(void* user, const char* text, int len);
  static void OnDoctype(void* user, const char* name, const char* sysid,
                        const char* pubid, int has_internal_subset);
  static void OnEntityDecl(void* user, const char* name, int is_param,
                           const char* value, int value_len, const char* base,
                           const char* sysid, const char* pubid,
                           const char* notation);

  XmlParseHandler* handler_;
  Limits limits_;
  bool document_;
  XML_ParserStruct* parser_ = nullptr;
  size_t depth_ = 0;
  std::vector<XmlElement*> stack_;  // the open elements of the stanza
  std::unique_ptr<XmlElement> stanza_;
  size_t stanza_bytes_ = 0;
  size_t pending_bytes_ = 0;
  int64_t stanza_start_ = 0;  // input offset where the stanza began
  bool skipping_ = false;     // the stanza is being dropped
  std::string skip_note_;     // what is dropped, for the Warning line
  bool failed_ = false;
  bool in_parse_ = false;
  bool reset_pending_ = false;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMLPARSER_H_
