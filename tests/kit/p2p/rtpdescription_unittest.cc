/*
 * Checks how RTP call descriptions are read from XML, written back, offered, answered and
 * negotiated. Small string helpers build each description, so a test can put any malformed value
 * into an attribute. The reading tests feed single descriptions to ReadRtpDescription, while the
 * later ones wrap them as contents of a SessionDescription and pass them through CreateRtpAnswer
 * and NegotiateRtp. Refusals are told apart by their reason string: failed-application for a
 * description that breaks the format or its limits, incompatible-parameters for a well-formed one
 * that the two sides cannot agree on.
 */
#include "kit/p2p/rtpdescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cricket {
namespace {

// Serves both as the XML namespace of the description element and as the content type that
// Content() sets.
const char kRtp[] = "urn:xmpp:jingle:apps:rtp:1";
const char kSsma[] = "urn:xmpp:jingle:apps:rtp:ssma:0";

// Attributes go in as raw text, so a case can leave one out or give it a bad value. The element
// has no xmlns of its own and inherits the one that Desc() declares.
std::string Pt(const std::string& attrs, const std::string& body = "") {
  return "<payload-type " + attrs + ">" + body + "</payload-type>";
}
// Declares its own namespace, since sources do not belong to the one of the surrounding
// description. The number is passed as text so that values outside 32 bits, such as 4294967296,
// can be written too.
std::string Source(const std::string& ssrc) {
  return "<source xmlns='" + std::string(kSsma) + "' ssrc='" + ssrc + "'/>";
}
std::string Desc(const std::string& media, const std::string& body) {
  return "<description xmlns='" + std::string(kRtp) + "' media='" + media + "'>" + body +
         "</description>";
}
// Joins make(0) to make(n - 1). The makers below give a different id, ssrc or name for each index,
// so a list that is one too long is refused for its length and not for a duplicate.
std::string Many(int n, std::string (*make)(int)) {
  std::string s;
  for (int i = 0; i < n; ++i) s += make(i);
  return s;
}
// Nine of these run from id 96 to 104, still below the limit of 127, which leaves the count as the
// one thing wrong in the "9 payload types" case.
std::string NthPt(int i) {
  return Pt("id='" + std::to_string(96 + i) + "' name='c" + std::to_string(i) +
            "' clockrate='90000'");
}
// Starts at 1000 because an ssrc of 0 is refused on its own account.
std::string NthSource(int i) { return Source(std::to_string(1000 + i)); }
std::string NthParam(int i) {
  return "<parameter name='p" + std::to_string(i) + "' value='1'/>";
}

// A valid stereo Opus entry. Cases that test something other than the payload type build on it, so
// that their own part alone decides the outcome.
const std::string kOpus = Pt("id='111' name='opus' clockrate='48000' channels='2'",
                             "<parameter name='minptime' value='10'/>");

struct Case {
  const char* what;
  std::string xml;
  const char* reason;  // null: read
};

// Limits are tested from both sides where the table has a pair: 8 payload types, 4 sources, 8
// parameters and a 128-byte value are read, and one more of each is refused. Static types such as
// 0 and 8 may come without name and clock rate, but a dynamic one such as 100 needs both.
TEST(RtpDescriptionTest, ReadsOrRefusesEachDescription) {
  // One byte over the limit for a parameter value; substr(1) below drops a byte to give the
  // longest accepted one, 128.
  const std::string long_value(129, 'v');
  const Case cases[] = {
      {"opus with two sources", Desc("audio", kOpus + Source("1") + Source("4294967295")),
       nullptr},
      {"vp8", Desc("video", Pt("id='96' name='VP8' clockrate='90000'") + Source("77")), nullptr},
      {"static type without name", Desc("audio", Pt("id='0'")), nullptr},
      {"encryption offered, not required",
       Desc("audio", kOpus + "<encryption required='0'><crypto/></encryption>"), nullptr},
      {"8 payload types", Desc("video", Many(8, NthPt)), nullptr},
      {"4 sources", Desc("video", NthPt(0) + Many(4, NthSource)), nullptr},
      {"8 parameters", Desc("audio", Pt("id='111' name='opus' clockrate='48000'",
                                        Many(8, NthParam))), nullptr},
      {"128-byte value",
       Desc("audio", Pt("id='8'", "<parameter name='x' value='" + long_value.substr(1) + "'/>")),
       nullptr},

      {"encryption required", Desc("audio", kOpus + "<encryption required='1'/>"),
       "incompatible-parameters"},
      {"encryption required (true)",
       Desc("video", NthPt(0) + "<encryption required='true'><crypto/></encryption>"),
       "incompatible-parameters"},

      {"9 payload types", Desc("video", Many(9, NthPt)), "failed-application"},
      {"5 sources", Desc("video", NthPt(0) + Many(5, NthSource)), "failed-application"},
      {"9 parameters", Desc("audio", Pt("id='111' name='opus' clockrate='48000'",
                                        Many(9, NthParam))), "failed-application"},
      {"129-byte value",
       Desc("audio", Pt("id='8'", "<parameter name='x' value='" + long_value + "'/>")),
       "failed-application"},
      {"parameter without name", Desc("audio", Pt("id='8'", "<parameter value='1'/>")),
       "failed-application"},
      {"no payload type", Desc("audio", Source("5")), "failed-application"},
      {"pt 128", Desc("audio", Pt("id='128' name='x' clockrate='8000'")), "failed-application"},
      {"pt -1", Desc("audio", Pt("id='-1' name='x' clockrate='8000'")), "failed-application"},
      {"pt empty", Desc("audio", Pt("id='' name='x' clockrate='8000'")), "failed-application"},
      {"pt with space", Desc("audio", Pt("id=' 96' name='x' clockrate='8000'")),
       "failed-application"},
      {"pt missing", Desc("audio", Pt("name='x' clockrate='8000'")), "failed-application"},
      {"pt twice", Desc("video", NthPt(0) + NthPt(0)), "failed-application"},
      {"dynamic without name", Desc("audio", Pt("id='100' clockrate='8000'")),
       "failed-application"},
      {"dynamic without clock", Desc("audio", Pt("id='100' name='x'")), "failed-application"},
      {"clock 0", Desc("audio", Pt("id='111' name='opus' clockrate='0'")), "failed-application"},
      {"clock 999", Desc("audio", Pt("id='111' name='opus' clockrate='999'")),
       "failed-application"},
      {"clock 192001", Desc("audio", Pt("id='111' name='opus' clockrate='192001'")),
       "failed-application"},
      {"clock 2^32", Desc("audio", Pt("id='111' name='opus' clockrate='4294967296'")),
       "failed-application"},
      {"clock text", Desc("audio", Pt("id='111' name='opus' clockrate='48k'")),
       "failed-application"},
      {"channels 0", Desc("audio", Pt("id='111' name='opus' clockrate='48000' channels='0'")),
       "failed-application"},
      {"channels 3", Desc("audio", Pt("id='111' name='opus' clockrate='48000' channels='3'")),
       "failed-application"},
      {"channels text",
       Desc("audio", Pt("id='111' name='opus' clockrate='48000' channels='two'")),
       "failed-application"},
      {"name 33 bytes",
       Desc("audio", Pt("id='111' name='" + std::string(33, 'o') + "' clockrate='48000'")),
       "failed-application"},
      {"name with space", Desc("audio", Pt("id='111' name='op us' clockrate='48000'")),
       "failed-application"},
      {"name empty", Desc("audio", Pt("id='111' name='' clockrate='48000'")),
       "failed-application"},
      {"ssrc 0", Desc("audio", kOpus + Source("0")), "failed-application"},
      {"ssrc 2^32", Desc("audio", kOpus + Source("4294967296")), "failed-application"},
      {"ssrc text", Desc("audio", kOpus + Source("x1")), "failed-application"},
      {"ssrc twice", Desc("audio", kOpus + Source("9") + Source("9")), "failed-application"},
      {"media text", Desc("text", kOpus), "failed-application"},
      {"media missing",
       "<description xmlns='" + std::string(kRtp) + "'>" + kOpus + "</description>",
       "failed-application"},
      {"other namespace", "<description xmlns='urn:other' media='audio'>" + kOpus +
                              "</description>", "failed-application"},
      {"payload type of another namespace",
       Desc("audio", "<payload-type xmlns='urn:other' id='111' name='opus' clockrate='48000'/>"),
       "failed-application"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<buzz::XmlElement> elem = buzz::XmlElement::ForStr(c.xml);
    // The XML itself must parse in every case, the refused ones included, so that a refusal comes
    // from ReadRtpDescription and not from the parser.
    ASSERT_TRUE(elem) << c.xml;
    RtpDescription desc;
    std::string reason;
    bool ok = ReadRtpDescription(elem.get(), &desc, &reason);
    if (!c.reason) {
      ASSERT_TRUE(ok) << reason;
      // What was read writes back to the same description.
      RtpDescription again;
      // The written element is a temporary that lives until the end of this statement, long enough
      // for the second read. Comparing the two structs rather than the XML text leaves attribute
      // order and spelling free.
      ASSERT_TRUE(ReadRtpDescription(WriteRtpDescription(desc).get(), &again, &reason));
      EXPECT_EQ(desc.media, again.media);
      EXPECT_EQ(desc.codecs, again.codecs);
      EXPECT_EQ(desc.ssrcs, again.ssrcs);
    } else {
      EXPECT_FALSE(ok);
      // Compares the text, as reason is a std::string; the exact reason matters because it
      // separates a malformed description from an unacceptable one.
      EXPECT_EQ(c.reason, reason);
    }
  }
}

TEST(RtpDescriptionTest, ReadsFieldsOfAGoodOffer) {
  RtpDescription desc;
  std::string reason;
  ASSERT_TRUE(ReadRtpDescription(
      buzz::XmlElement::ForStr(Desc("audio", kOpus + Pt("id='0'") + Source("12345"))).get(),
      &desc, &reason));
  ASSERT_EQ(2u, desc.codecs.size());
  EXPECT_EQ(111, desc.codecs[0].id);
  EXPECT_TRUE(desc.codecs[0].SameFormat(OpusCodec()));
  ASSERT_EQ(1u, desc.codecs[0].params.size());
  EXPECT_EQ("minptime", desc.codecs[0].params[0].name);
  EXPECT_EQ(0, desc.codecs[1].id);
  // The entry for type 0 gives no channels attribute, which reads as one channel.
  EXPECT_EQ(1, desc.codecs[1].channels);
  EXPECT_EQ(std::vector<uint32_t>{12345}, desc.ssrcs);
}

// Wraps a description as a session content. Ownership of the parsed element passes to
// c.description through release(). The parse result is not checked here, so callers must pass
// well-formed XML.
ContentInfo Content(const std::string& name, const std::string& xml) {
  ContentInfo c;
  c.name = name;
  c.type = kRtp;
  c.description.reset(buzz::XmlElement::ForStr(xml).release());
  return c;
}

// The numbers are ssrcs, audio first and then video: 11 and 12 for the offering side, 21 and 22
// for the answering side.
TEST(RtpDescriptionTest, OfferAndAnswerAgreeOnBothContents) {
  std::unique_ptr<SessionDescription> offer = CreateRtpOffer(true, 11, 12);
  std::string reason;
  std::unique_ptr<SessionDescription> answer = CreateRtpAnswer(offer.get(), true, 21, 22, &reason);
  ASSERT_TRUE(answer) << reason;
  // Nothing about encryption is offered or answered.
  for (const SessionDescription* d : {offer.get(), answer.get()})
    for (const ContentInfo& c : d->contents())
      EXPECT_EQ(std::string::npos, c.description->Str().find("encryption"));

  std::vector<NegotiatedContent> caller, callee;
  // The flag says whose view is wanted: true gives the offering side's, with 11 local and 21
  // remote for audio, and false gives the answering side's, with the two swapped.
  ASSERT_TRUE(NegotiateRtp(offer.get(), answer.get(), true, &caller, &reason)) << reason;
  ASSERT_TRUE(NegotiateRtp(offer.get(), answer.get(), false, &callee, &reason)) << reason;
  ASSERT_EQ(2u, caller.size());
  ASSERT_EQ(2u, callee.size());
  EXPECT_EQ("audio", caller[0].name);
  EXPECT_EQ(std::vector<RtpCodec>{OpusCodec()}, caller[0].codecs);
  EXPECT_EQ(std::vector<uint32_t>{11}, caller[0].local_ssrcs);
  EXPECT_EQ(std::vector<uint32_t>{21}, caller[0].remote_ssrcs);
  EXPECT_EQ("video", caller[1].name);
  EXPECT_EQ(std::vector<RtpCodec>{Vp8Codec()}, caller[1].codecs);
  EXPECT_EQ(std::vector<uint32_t>{12}, caller[1].local_ssrcs);
  EXPECT_EQ(std::vector<uint32_t>{22}, caller[1].remote_ssrcs);
  // Both ends must arrive at the same codecs, and what one sends the other must expect to receive.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(caller[i].codecs, callee[i].codecs);
    EXPECT_EQ(caller[i].local_ssrcs, callee[i].remote_ssrcs);
    EXPECT_EQ(caller[i].remote_ssrcs, callee[i].local_ssrcs);
  }

  // An answer without video leaves the call with audio only.
  answer = CreateRtpAnswer(offer.get(), false, 21, 22, &reason);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(NegotiateRtp(offer.get(), answer.get(), true, &caller, &reason));
  // caller still held two contents from the first negotiation, so a size of one also shows that
  // the result replaces the old list instead of being appended to it.
  ASSERT_EQ(1u, caller.size());
  EXPECT_EQ("audio", caller[0].name);
}

// The offer numbers Opus 109 and spells it in capitals. The answer must still recognise it, keep
// 109 rather than the 111 used elsewhere here, and drop type 0, which is offered first.
TEST(RtpDescriptionTest, AnswerTakesTheOfferedNumberOfItsCodec) {
  SessionDescription offer;
  offer.AddContent(Content("audio", Desc("audio", Pt("id='0'") +
                                                      Pt("id='109' name='OPUS' clockrate='48000' "
                                                         "channels='2'") + Source("5"))));
  offer.AddContent(Content("video", Desc("video", Pt("id='100' name='H264' clockrate='90000'"))));
  std::string reason;
  std::unique_ptr<SessionDescription> answer = CreateRtpAnswer(&offer, true, 1, 2, &reason);
  ASSERT_TRUE(answer) << reason;
  std::vector<NegotiatedContent> got;
  // Taken from the answering side, so the offer's ssrc 5 is the remote one and the answer's audio
  // ssrc 1 the local one.
  ASSERT_TRUE(NegotiateRtp(&offer, answer.get(), false, &got, &reason)) << reason;
  // Video had nothing in common and is left out.
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(1u, got[0].codecs.size());
  EXPECT_EQ(109, got[0].codecs[0].id);
  EXPECT_EQ(std::vector<uint32_t>{5}, got[0].remote_ssrcs);
  EXPECT_EQ(std::vector<uint32_t>{1}, got[0].local_ssrcs);
}

// First come offers that CreateRtpAnswer must turn down, then answers that NegotiateRtp must not
// accept for a good offer.
TEST(RtpDescriptionTest, RefusesOffersAndAnswersThatCannotBeUsed) {
  struct OfferCase {
    const char* what;
    std::string audio;
    const char* reason;
  } offers[] = {
      {"nothing in common", Desc("audio", Pt("id='0'")), "incompatible-parameters"},
      {"encryption required", Desc("audio", kOpus + "<encryption required='1'/>"),
       "incompatible-parameters"},
      {"malformed", Desc("audio", Pt("id='300'")), "failed-application"},
  };
  // The id of 300 in the last case is above 127, so it is refused as malformed before any codec is
  // compared; the other two are readable but unusable.
  for (const OfferCase& c : offers) {
    SCOPED_TRACE(c.what);
    SessionDescription offer;
    offer.AddContent(Content("audio", c.audio));
    std::string reason;
    EXPECT_FALSE(CreateRtpAnswer(&offer, true, 1, 2, &reason));
    EXPECT_EQ(c.reason, reason);
  }

  // Offered without video, which makes the well-formed VP8 answer below one for a content that was
  // never offered.
  std::unique_ptr<SessionDescription> offer = CreateRtpOffer(false, 11, 12);
  // The first two answers each differ from the offer in one point: 112 is a number it did not
  // list, and 111 without channels='2' is no longer the stereo format offered under that number.
  struct AnswerCase {
    const char* what;
    std::string name;
    std::string xml;
  } answers[] = {
      {"payload type not offered", "audio",
       Desc("audio", Pt("id='112' name='opus' clockrate='48000' channels='2'"))},
      {"format changed", "audio", Desc("audio", Pt("id='111' name='opus' clockrate='48000'"))},
      {"content not offered", "video", Desc("video", Pt("id='96' name='VP8' clockrate='90000'"))},
      {"encryption required", "audio", Desc("audio", kOpus + "<encryption required='1'/>")},
  };
  for (const AnswerCase& c : answers) {
    SCOPED_TRACE(c.what);
    SessionDescription answer;
    answer.AddContent(Content(c.name, c.xml));
    std::vector<NegotiatedContent> got;
    std::string reason;
    EXPECT_FALSE(NegotiateRtp(offer.get(), &answer, true, &got, &reason));
    EXPECT_EQ("incompatible-parameters", reason);
  }
  // An answer without any RTP content.
  SessionDescription empty;
  std::vector<NegotiatedContent> got;
  std::string reason;
  // Only the failure is checked here, not the reason given for it.
  EXPECT_FALSE(NegotiateRtp(offer.get(), &empty, true, &got, &reason));
}

}  // namespace
}  // namespace cricket
