/*
 * Checks the address and XML layers by example: addresses are split and folded, elements are
 * written and parsed back, and byte streams are cut into stanzas. The stream tests hand raw text
 * to an XmlParser, whose recording handler turns callbacks into strings, so one comparison covers
 * both content and order. The shared stream header leaves its root open, so a test can append
 * stanzas or damage to it and then look at the recorded events and the parser's failed state.
 * Bounds come from a default XmlParser::Limits, and deep or attribute-heavy input from the Nested
 * and Attributes helpers.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmlparser.h"
#include "tests/kit/xmpp/stanzabounds.h"

namespace buzz {
namespace {

TEST(JidTest, ParsesAndNormalises) {
  struct Case {
    const char* in;
    bool valid;
    const char* node;
    const char* domain;
    const char* resource;
  } cases[] = {
      {"Alice@Velmar.Test/Prc", true, "alice", "velmar.test", "Prc"},
      {"velmar.test", true, "", "velmar.test", ""},
      {"room@conference.velmar.test/张三", true, "room",
       "conference.velmar.test", "张三"},
      {"a@b/c/d", true, "a", "b", "c/d"},
      {"", false, "", "", ""},
      {"@velmar.test", false, "", "", ""},
      {"alice@", false, "", "", ""},
      {"alice@velmar.test/", false, "", "", ""},
      {"a b@velmar.test", false, "", "", ""},
      {"a\"b@velmar.test", false, "", "", ""},
  };
  for (const Case& c : cases) {
    Jid jid(c.in);
    // The parts are checked for rejected input too: an invalid address yields three empty strings,
    // not the pieces that could be read, such as "alice" from "alice@".
    EXPECT_EQ(c.valid, jid.IsValid()) << c.in;
    EXPECT_EQ(c.node, jid.node()) << c.in;
    EXPECT_EQ(c.domain, jid.domain()) << c.in;
    EXPECT_EQ(c.resource, jid.resource()) << c.in;
  }
  EXPECT_EQ("alice@velmar.test/Prc", Jid("ALICE@velmar.test/Prc").Str());
  EXPECT_EQ("alice@velmar.test", Jid("alice@velmar.test/x").BareJid().Str());
  // The bare comparison works on the folded node and domain and ignores the resource, while ==
  // takes the resource into account, so two sessions of one account are different addresses.
  EXPECT_TRUE(Jid("a@b/x").BareEquals(Jid("A@B/y")));
  EXPECT_FALSE(Jid("a@b/x") == Jid("a@b/y"));
}

TEST(XmlElementTest, EscapesWhatPeersSend) {
  XmlElement message(QN_MESSAGE);
  message.SetAttr(QN_TO, "r@c/\"<nick>'&");
  XmlElement* body = message.AddElement(new XmlElement(QN_BODY));
  // The two control characters are dropped, since XML 1.0 cannot carry them. The spaces on either
  // side of them stay, which is why the expected text has two spaces before "tab"; the tab itself
  // is legal and kept.
  body->SetBodyText("</body><evil/>&amp; \x01\x1f tab\t 中文 😀");
  std::string xml;
  // NS_CLIENT names the default namespace already in force around the output, so no xmlns is
  // written here. Str() below is given no such context and declares it, so its text can be parsed
  // alone and still yields QN_MESSAGE.
  message.Write(&xml, NS_CLIENT);
  EXPECT_EQ(
      "<message to=\"r@c/&quot;&lt;nick&gt;&apos;&amp;\"><body>&lt;/body&gt;"
      "&lt;evil/&gt;&amp;amp;  tab\t 中文 😀</body></message>",
      xml);

  // What is written parses back to the same content.
  std::unique_ptr<XmlElement> back = XmlElement::ForStr(message.Str());
  ASSERT_TRUE(back);
  EXPECT_EQ(QN_MESSAGE, back->Name());
  EXPECT_EQ("r@c/\"<nick>'&", back->Attr(QN_TO));
  EXPECT_EQ("</body><evil/>&amp;  tab\t 中文 😀", back->TextNamed(QN_BODY));
}

// A declaration is written where an element's namespace differs from the inherited one. The iq
// matches the given default and gets none, ping declares its own, and x is in no namespace, so
// without an empty xmlns a reader would put it in jabber:client. The xml prefix is predefined, so
// xml:lang needs no declaration.
TEST(XmlElementTest, DeclaresNamespacesWhereTheyChange) {
  XmlElement iq(QN_IQ);
  iq.SetAttr(QN_TYPE, "get");
  iq.AddElement(new XmlElement(QN_PING));
  XmlElement* plain = iq.AddElement(new XmlElement(QName("x")));
  plain->SetAttr(QN_XML_LANG, "zh");
  std::string xml;
  iq.Write(&xml, NS_CLIENT);
  EXPECT_EQ(
      "<iq type=\"get\"><ping xmlns=\"urn:xmpp:ping\"/>"
      "<x xmlns=\"\" xml:lang=\"zh\"/></iq>",
      xml);
  std::unique_ptr<XmlElement> back = XmlElement::ForStr(iq.Str());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->FirstNamed(QN_PING));
  ASSERT_TRUE(back->FirstNamed(QName("x")));
  EXPECT_EQ("zh", back->FirstNamed(QName("x"))->Attr(QN_XML_LANG));

  XmlElement copy(iq);
  EXPECT_EQ(iq.Str(), copy.Str());
}

// Flattens the callbacks into strings in order of arrival. A stanza is kept as its serialised
// text, so nothing here refers to the element once the callback has returned, and a lost, repeated
// or reordered callback shows up as a plain mismatch.
class RecordingHandler : public XmlParseHandler {
 public:
  void StartStream(const XmlElement& header) override {
    events.push_back("start:" + header.Attr(QN_FROM));
  }
  void Stanza(const XmlElement& stanza) override {
    events.push_back(stanza.Str());
  }
  void EndStream() override { events.push_back("end"); }
  void ParseError() override { events.push_back("error"); }
  std::vector<std::string> events;
};

// The default namespace declared here is what puts an unprefixed message or iq into jabber:client,
// and the from attribute is the source of the "start:velmar.test" event.
const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='velmar.test' "
    "version='1.0'>";

TEST(XmlParserTest, SplitsTheStreamIntoStanzasAcrossAnyChunking) {
  std::string input = std::string(kHeader) +
                      "<message from='a@b'><body>中文 😀</body></message> \n"
                      "<iq type='result' id='1'/></stream:stream>";
  std::vector<std::string> expected = {
      "start:velmar.test",
      "<message xmlns=\"jabber:client\" from=\"a@b\"><body>中文 😀</body>"
      "</message>",
      "<iq xmlns=\"jabber:client\" type=\"result\" id=\"1\"/>", "end"};
  // The emoji takes four bytes in UTF-8, so sizes 1 and 3 are sure to cut it, along with tags and
  // attribute values; the last size passes everything in one call. The whitespace between the
  // stanzas must yield no event at any size.
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), input.size()}) {
    RecordingHandler handler;
    XmlParser parser(&handler);
    for (size_t i = 0; i < input.size(); i += chunk)
      parser.Parse(input.data() + i, std::min(chunk, input.size() - i));
    EXPECT_EQ(expected, handler.events) << "chunk " << chunk;
  }
}

// Feeds |input| in chunks of |chunk| bytes.
void Feed(XmlParser* parser, const std::string& input, size_t chunk) {
  // The result of Parse is ignored, so feeding goes on after a failure. The check for a single
  // error event relies on that.
  for (size_t i = 0; i < input.size(); i += chunk)
    parser->Parse(input.data() + i, std::min(chunk, input.size() - i));
}

// Stanzas are what other accounts send: one over a bound is dropped with a
// Warning line, and the stanzas after it arrive.
TEST(XmlParserTest, DropsStanzasOverABoundAndReadsOn) {
  const XmlParser::Limits limits;
  // The names count with their namespace: "jabber:client message" and
  // "jabber:client body" are 39 bytes besides the text.
  const size_t text_at_bound = limits.max_stanza_bytes - 39;
  // The outer message is a level itself, so Nested(31) inside it makes 32, the deepest accepted.
  // Depth, attribute count and size are each tried at the last allowed value and one past it.
  struct Case {
    const char* what;
    std::string stanza;
    bool delivered;
  } cases[] = {
      {"32 levels", "<message>" + Nested(31) + "</message>", true},
      {"33 levels", "<message>" + Nested(32) + "</message>", false},
      {"1000 levels", "<message>" + Nested(999) + "</message>", false},
      {"64 attributes", "<message" + Attributes(64) + "/>", true},
      {"65 attributes", "<message" + Attributes(65) + "/>", false},
      {"300 attributes on a child",
       "<message><body" + Attributes(300) + "/></message>", false},
      {"stanza at the size bound",
       "<message><body>" + std::string(text_at_bound, 'a') +
           "</body></message>",
       true},
      {"one byte over the size bound",
       "<message><body>" + std::string(text_at_bound + 1, 'a') +
           "</body></message>",
       false},
      {"one tag over the size bound",
       "<message a='" + std::string(limits.max_stanza_bytes, 'a') + "'/>",
       false},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(997), size_t(4096)}) {
      WarningLog log;
      RecordingHandler handler;
      XmlParser parser(&handler);
      Feed(&parser,
           std::string(kHeader) + c.stanza + "<iq type='result' id='next'/>",
           chunk);
      // The stream start comes first and the trailing iq last, so three events mean the stanza got
      // through and two mean it vanished whole. This must hold before events[1] is read as the
      // message.
      ASSERT_EQ(c.delivered ? 3u : 2u, handler.events.size())
          << c.what << ", chunk " << chunk;
      if (c.delivered) {
        EXPECT_EQ(0u, handler.events[1].find(
                          "<message xmlns=\"jabber:client\""))
            << c.what;
      }
      EXPECT_EQ("<iq xmlns=\"jabber:client\" type=\"result\" id=\"next\"/>",
                handler.events.back())
          << c.what << ", chunk " << chunk;
      // A drop is not a failure: the parser stays usable, and one warning is logged per stanza,
      // however far it goes over, as with 1000 levels.
      EXPECT_FALSE(parser.failed()) << c.what;
      EXPECT_EQ(c.delivered ? 0 : 1,
                log.Count("Dropped an XMPP stanza that is "))
          << c.what << "\n"
          << log.text();
    }
  }
}

TEST(XmlParserTest, BrokenStreamsFailOnce) {
  const XmlParser::Limits limits;
  // Skipping is bounded as well. The third case is already being dropped for its depth when its
  // text passes max_skipped_bytes, and that breaks the stream. In the last case the tag never
  // closes, so the bound has to act before any element is complete.
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"not well-formed", std::string(kHeader) + "<message><body></message>"},
      {"wrong root", "<html>"},
      {"a dropped stanza that runs on too long",
       std::string(kHeader) + "<message>" + Nested(40) + "<body>" +
           std::string(limits.max_skipped_bytes + 4096, 'a')},
      {"one endless tag",
       std::string(kHeader) + "<message a='" +
           std::string(limits.max_skipped_bytes + 4096, 'a')},
  };
  for (const Case& c : cases) {
    RecordingHandler handler;
    XmlParser parser(&handler);
    Feed(&parser, c.input, 4096);
    ASSERT_FALSE(handler.events.empty()) << c.what;
    EXPECT_EQ("error", handler.events.back()) << c.what;
    EXPECT_TRUE(parser.failed()) << c.what;
    EXPECT_EQ(1, std::count(handler.events.begin(), handler.events.end(),
                            std::string("error")))
        << c.what;
  }
  // A whole document over a bound is refused, not dropped in part.
  EXPECT_FALSE(XmlElement::ForStr("<a>" + Nested(40) + "</a>"));
  EXPECT_FALSE(XmlElement::ForStr("<a" + Attributes(65) + "/>"));
}

TEST(XmlParserTest, RefusesDocumentTypeDeclarations) {
  RecordingHandler handler;
  XmlParser parser(&handler);
  std::string input =
      "<?xml version='1.0'?><!DOCTYPE lol [<!ENTITY a 'aaaa'>]>"
      "<stream:stream xmlns:stream='http://etherx.jabber.org/streams'>";
  // The error is the sole event: the stream root that follows the declaration in the same buffer
  // is never reported.
  EXPECT_FALSE(parser.Parse(input.data(), input.size()));
  EXPECT_EQ(std::vector<std::string>{"error"}, handler.events);
  EXPECT_FALSE(XmlElement::ForStr("<!DOCTYPE a><a/>"));
  EXPECT_FALSE(XmlElement::ForStr("<a><b></a>"));
}

// Restarts the parser from inside its own stanza callback. It holds the address of a pointer
// because the parser needs its handler at construction; the pointer can be filled in only
// afterwards, and must be before the first Parse call.
class ResettingHandler : public RecordingHandler {
 public:
  explicit ResettingHandler(XmlParser** parser) : parser_(parser) {}
  void Stanza(const XmlElement& stanza) override {
    RecordingHandler::Stanza(stanza);
    (*parser_)->Reset();
  }
  XmlParser** parser_;
};

TEST(XmlParserTest, ResetFromAHandlerStartsANewStream) {
  XmlParser* p = nullptr;
  ResettingHandler handler(&p);
  XmlParser parser(&handler);
  p = &parser;
  // The junk element shares a buffer with the stanza that triggers the reset, so it has to be
  // discarded with the rest of that input. The events are then start, success, start, features,
  // which puts the second stream's start at index 2.
  std::string first = std::string(kHeader) + "<success/><junk-of-old-stream/>";
  parser.Parse(first.data(), first.size());
  std::string second = std::string(kHeader) + "<features/>";
  parser.Parse(second.data(), second.size());
  ASSERT_EQ(4u, handler.events.size());
  EXPECT_EQ("start:velmar.test", handler.events[2]);
  EXPECT_EQ("<features xmlns=\"jabber:client\"/>", handler.events[3]);
}

}  // namespace
}  // namespace buzz
