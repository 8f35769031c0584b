/*
 * Turns the bytes pushed into Parse into whole XmlElement trees by way of expat callbacks. The
 * start, text and end callbacks build one stanza at a time on a stack of open elements and hand it
 * to the handler at its end tag. The meaning of depth_ depends on the mode: in a stream the root
 * is the header and stanzas sit one level below, while in document mode the root is the stanza.
 * failed_ and reset_pending_ make the element and text callbacks ignore what still arrives after a
 * stop, and in_parse_ tells whether expat is on the call stack.
 */
#include "kit/xmpp/xmlparser.h"

#include <expat.h>
#include <string.h>

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"

namespace buzz {
namespace {

const char kNsSeparator = ' ';
const size_t kFeedChunk = 16 * 1024;

// expat joins namespace and local name with the separator given at creation: "jabber:client body"
// splits into "jabber:client" and "body". A name without a separator has no namespace.
QName SplitName(const char* name) {
  const char* sep = strchr(name, kNsSeparator);
  if (!sep)
    return QName(std::string(), name);
  return QName(std::string(name, sep - name), sep + 1);
}

class DocumentHandler : public XmlParseHandler {
 public:
  void StartStream(const XmlElement&) override {}
  // The stanza is gone once this call returns, hence the copy.
  void Stanza(const XmlElement& stanza) override {
    if (!result)
      result.reset(new XmlElement(stanza));
  }
  void EndStream() override {}
  void ParseError() override { failed = true; }
  std::unique_ptr<XmlElement> result;
  bool failed = false;
};

}  // namespace

XmlParser::XmlParser(XmlParseHandler* handler)
    : XmlParser(handler, Limits(), false) {}

XmlParser::XmlParser(XmlParseHandler* handler, const Limits& limits)
    : XmlParser(handler, limits, false) {}

XmlParser::XmlParser(XmlParseHandler* handler, const Limits& limits,
                     bool document)
    : handler_(handler), limits_(limits), document_(document) {
  Create();
}

XmlParser::~XmlParser() {
  if (parser_)
    XML_ParserFree(parser_);
}

// Builds a fresh expat parser and clears the per-stream state. It frees the old parser, so it must
// not run inside an expat callback; Reset defers it for that reason.
void XmlParser::Create() {
  if (parser_)
    XML_ParserFree(parser_);
  parser_ = XML_ParserCreateNS("UTF-8", kNsSeparator);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlParser::OnStartElement,
                        &XmlParser::OnEndElement);
  XML_SetCharacterDataHandler(parser_, &XmlParser::OnCharacters);
  XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::OnDoctype);
  XML_SetEntityDeclHandler(parser_, &XmlParser::OnEntityDecl);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  depth_ = 0;
  stack_.clear();
  stanza_.reset();
  stanza_bytes_ = 0;
  pending_bytes_ = 0;
  stanza_start_ = 0;
  skipping_ = false;
  skip_note_.clear();
  failed_ = false;
}

void XmlParser::Reset() {
  if (in_parse_) {
    reset_pending_ = true;
    // Makes XML_Parse return early; Parse then sees reset_pending_ and calls Create itself.
    XML_StopParser(parser_, XML_FALSE);
    return;
  }
  Create();
}

void XmlParser::Fail() {
  if (failed_)
    return;
  failed_ = true;
  if (in_parse_)
    XML_StopParser(parser_, XML_FALSE);
  stanza_.reset();
  stack_.clear();
  // Comes last because the handler may call Reset from here, and outside a parse that rebuilds the
  // state at once.
  handler_->ParseError();
}

bool XmlParser::Count(size_t bytes) {
  pending_bytes_ = 0;
  if (depth_ < 1 + (document_ ? 0 : 1))
    return true;
  // Adds up over the whole stanza. A total of exactly max_stanza_bytes still passes.
  stanza_bytes_ += bytes;
  return stanza_bytes_ <= limits_.max_stanza_bytes;
}

// The note is composed first, since it reads the name and sender from the partly built stanza.
// |name| serves only when the stanza's own first tag is over a bound and no tree exists yet.
void XmlParser::Skip(const char* reason, const char* name) {
  if (document_) {
    Fail();
    return;
  }
  skipping_ = true;
  skip_note_ = reason;
  skip_note_ += ": <";
  skip_note_ +=
      stanza_ ? stanza_->Name().LocalPart() : SplitName(name).LocalPart();
  skip_note_ += ">";
  if (stanza_ && stanza_->HasAttr(QN_FROM))
    skip_note_ += " from " + stanza_->Attr(QN_FROM);
  stanza_.reset();
  // These pointers lead into the tree just freed.
  stack_.clear();
}

bool XmlParser::SkipWithinBounds() {
  pending_bytes_ = 0;
  // Measures raw input rather than decoded content. With the default limit, a stanza that began at
  // offset 1000 breaks the stream at the first event beyond offset 1049576.
  int64_t skipped =
      static_cast<int64_t>(XML_GetCurrentByteIndex(parser_)) - stanza_start_;
  if (skipped > static_cast<int64_t>(limits_.max_skipped_bytes)) {
    LOG(LS_WARNING) << "XMPP stream broken: a stanza runs on past "
                    << limits_.max_skipped_bytes << " bytes";
    Fail();
    return false;
  }
  return true;
}

bool XmlParser::Parse(const char* data, size_t len) {
  while (len > 0 && !failed_) {
    // Small pieces keep the pending count meaningful: events reset it between pieces, whereas one
    // 2 MiB buffer of ordinary stanzas would exceed the default limit by itself.
    size_t n = len < kFeedChunk ? len : kFeedChunk;
    // Bytes that expat holds without reporting anything (one huge tag).
    pending_bytes_ += n;
    // By default 64 silent pieces of 16 KiB reach the limit exactly, and a 65th fails before expat
    // sees it.
    if (pending_bytes_ > limits_.max_skipped_bytes) {
      Fail();
      break;
    }
    in_parse_ = true;
    XML_Status status = XML_Parse(parser_, data, static_cast<int>(n), 0);
    in_parse_ = false;
    if (reset_pending_) {
      reset_pending_ = false;
      Create();
      return true;
    }
    // An error with failed_ already set is the stop that Fail asked for and has been reported.
    if (status == XML_STATUS_ERROR && !failed_)
      Fail();
    data += n;
    len -= n;
  }
  return !failed_;
}

void XmlParser::OnStartElement(void* user, const char* name,
                               const char** atts) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->failed_ || self->reset_pending_)
    return;
  size_t stanza_depth = self->document_ ? 0 : 1;
  bool stream_header = !self->document_ && self->depth_ == 0;
  // Counted even while skipping, because the matching end tags are what show where the dropped
  // stanza ends.
  ++self->depth_;
  self->pending_bytes_ = 0;
  if (self->skipping_) {
    self->SkipWithinBounds();
    return;
  }
  if (self->depth_ == stanza_depth + 1) {
    self->stanza_bytes_ = 0;
    self->stanza_start_ =
        static_cast<int64_t>(XML_GetCurrentByteIndex(self->parser_));
  }
  size_t bytes = strlen(name);
  size_t attributes = 0;
  for (const char** a = atts; *a; a += 2) {
    bytes += strlen(a[0]) + strlen(a[1]);
    ++attributes;
  }
  // The stream header is the server's own; stanzas may come from anyone.
  const char* over = nullptr;
  if (!stream_header) {
    // The stanza itself is level 1, so with the default limit an element on level 33 is too deep.
    if (self->depth_ - stanza_depth > self->limits_.max_depth)
      over = "nested too deep";
    else if (attributes > self->limits_.max_attributes)
      over = "too many attributes";
    else if (!self->Count(bytes))
      over = "too large";
  }
  if (over) {
    self->Skip(over, name);
    return;
  }
  std::unique_ptr<XmlElement> element(new XmlElement(SplitName(name)));
  for (const char** a = atts; *a; a += 2)
    element->SetAttr(SplitName(a[0]), a[1]);

  // The header is handed over at its start tag, as its end tag comes only when the stream closes.
  // It never enters stack_.
  if (stream_header) {
    if (element->Name() != QN_STREAM_STREAM) {
      self->Fail();
      return;
    }
    self->handler_->StartStream(*element);
    return;
  }
  if (self->depth_ == stanza_depth + 1) {
    self->stanza_ = std::move(element);
    self->stack_.push_back(self->stanza_.get());
    return;
  }
  self->stack_.push_back(self->stack_.back()->AddElement(element.release()));
}

void XmlParser::OnEndElement(void* user, const char* name) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->failed_ || self->reset_pending_)
    return;
  self->pending_bytes_ = 0;
  size_t stanza_depth = self->document_ ? 0 : 1;
  if (self->depth_ == 0)
    return;
  --self->depth_;
  if (!self->document_ && self->depth_ == 0) {
    self->handler_->EndStream();
    return;
  }
  if (self->skipping_) {
    // Still inside the dropped stanza, or the stream has just failed.
    if (!self->SkipWithinBounds() || self->depth_ != stanza_depth)
      return;
    self->skipping_ = false;
    LOG(LS_WARNING) << "Dropped an XMPP stanza that is " << self->skip_note_;
    return;
  }
  if (!self->stack_.empty())
    self->stack_.pop_back();
  if (self->depth_ == stanza_depth) {
    // Moved out first, so that the parser holds no stanza while the handler runs.
    std::unique_ptr<XmlElement> stanza = std::move(self->stanza_);
    self->stack_.clear();
    if (stanza)
      self->handler_->Stanza(*stanza);
  }
}

void XmlParser::OnCharacters(void* user, const char* text, int len) {
  XmlParser* self = static_cast<XmlParser*>(user);
  if (self->failed_ || self->reset_pending_)
    return;
  self->pending_bytes_ = 0;
  if (self->skipping_) {
    self->SkipWithinBounds();
    return;
  }
  if (self->stack_.empty())
    return;  // whitespace between stanzas
  if (!self->Count(static_cast<size_t>(len))) {
    self->Skip("too large", "");
    return;
  }
  self->stack_.back()->AddText(std::string(text, len));
}

void XmlParser::OnDoctype(void* user, const char*, const char*, const char*,
                          int) {
  static_cast<XmlParser*>(user)->Fail();
}

void XmlParser::OnEntityDecl(void* user, const char*, int, const char*, int,
                             const char*, const char*, const char*,
                             const char*) {
  static_cast<XmlParser*>(user)->Fail();
}

std::unique_ptr<XmlElement> XmlParser::ParseDocument(const std::string& xml) {
  DocumentHandler handler;
  XmlParser parser(&handler, Limits(), true);
  parser.Parse(xml.data(), xml.size());
  if (!parser.failed_) {
    parser.in_parse_ = true;
    // The empty final call makes expat report a document that stops early, such as one with an
    // unclosed root or no content. Any error discards the result, even one found after the root
    // was complete.
    if (XML_Parse(parser.parser_, nullptr, 0, 1) == XML_STATUS_ERROR)
      handler.failed = true;
    parser.in_parse_ = false;
  }
  if (handler.failed)
    return nullptr;
  return std::move(handler.result);
}

}  // namespace buzz
