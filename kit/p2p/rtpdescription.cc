/*
 * Turns Jingle RTP descriptions from XML into bounded structures and back, and runs the offer and
 * answer exchange on top of them. Received XML passes through the small validators into an
 * RtpDescription, and one bad field rejects the description as a whole. The offer and answer
 * builders go the other way, wrapping written XML in session contents. Negotiation reads both
 * sides again from their XML, so descriptions made here must satisfy the same limits as a peer's.
 * Nothing is kept between calls; failures travel as a false or null result plus an optional reason
 * string.
 */
#include "kit/p2p/rtpdescription.h"

#include <strings.h>

#include <algorithm>
#include <set>

namespace cricket {

// Namespace-scope const arrays have internal linkage by default; the extern declarations in the
// included header are what make these visible to other files.
const char NS_JINGLE_RTP[] = "urn:xmpp:jingle:apps:rtp:1";
const char NS_JINGLE_RTP_SSMA[] = "urn:xmpp:jingle:apps:rtp:ssma:0";
const char CN_AUDIO[] = "audio";
const char CN_VIDEO[] = "video";
const char STR_TERMINATE_FAILED_APPLICATION[] = "failed-application";

namespace {

const buzz::QName QN_RTP_DESCRIPTION(NS_JINGLE_RTP, "description");
const buzz::QName QN_RTP_PAYLOAD_TYPE(NS_JINGLE_RTP, "payload-type");
const buzz::QName QN_RTP_PARAMETER(NS_JINGLE_RTP, "parameter");
const buzz::QName QN_RTP_ENCRYPTION(NS_JINGLE_RTP, "encryption");
const buzz::QName QN_SSMA_SOURCE(NS_JINGLE_RTP_SSMA, "source");
const buzz::QName QN_SSMA_PARAMETER(NS_JINGLE_RTP_SSMA, "parameter");
// The names from here on carry no namespace because they are attributes, which the code looks up
// unqualified on the elements above.
const buzz::QName QN_MEDIA("media");
const buzz::QName QN_ID("id");
const buzz::QName QN_NAME("name");
const buzz::QName QN_VALUE("value");
const buzz::QName QN_CLOCKRATE("clockrate");
const buzz::QName QN_CHANNELS("channels");
const buzz::QName QN_SSRC("ssrc");
const buzz::QName QN_REQUIRED("required");

// Payload types from 96 on are dynamic: they mean nothing without a name.
const int kFirstDynamicPayloadType = 96;

// A decimal number without sign, spaces or excess digits, at most |max|.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the 64-bit
  // accumulator below. Leading zeros count towards the ten, so "0096" reads as 96.
  if (text.empty() || text.size() > 10)
    return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The range is checked before the store, so a failed parse leaves the caller's number unchanged.
  if (v > max)
    return false;
  *out = v;
  return true;
}

// Codec names: letters, digits and "-_.".
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxRtpNameLength)
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

// Looser than ValidName: an empty value passes, and so does any byte from 0x20 up. The cast
// matters where char is signed, since bytes of non-ASCII UTF-8 text would otherwise be negative
// and be taken for control characters.
bool ValidValue(const std::string& value) {
  if (value.size() > kMaxRtpValueLength)
    return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

// The <parameter/> children named |qname| of |elem|.
bool ReadParameters(const buzz::XmlElement* elem, const buzz::QName& qname,
                    std::vector<RtpParameter>* params) {
  std::vector<const buzz::XmlElement*> list = elem->ElementsNamed(qname);
  if (list.size() > kMaxRtpParameters)
    return false;
  for (const buzz::XmlElement* p : list) {
    RtpParameter param;
    param.name = p->Attr(QN_NAME);
    param.value = p->Attr(QN_VALUE);
    // Parameter names get the looser character check of values, but must not be empty and keep the
    // shorter name limit. Entries read before a bad one stay in the output, so callers discard it
    // on failure.
    if (param.name.empty() || param.name.size() > kMaxRtpNameLength || !ValidValue(param.name) ||
        !ValidValue(param.value))
      return false;
    params->push_back(param);
  }
  return true;
}

// Fills one codec from a payload type element. Numbers below 96 may leave out the name and clock
// rate, which then stay empty and 0; such a codec never has the same format as Opus or VP8, so an
// answer cannot pick it.
bool ReadCodec(const buzz::XmlElement* elem, RtpCodec* codec) {
  uint64_t v = 0;
  if (!ParseNumber(elem->Attr(QN_ID), kMaxPayloadType, &v))
    return false;
  codec->id = static_cast<int>(v);
  if (elem->HasAttr(QN_NAME)) {
    codec->name = elem->Attr(QN_NAME);
    if (!ValidName(codec->name))
      return false;
  } else if (codec->id >= kFirstDynamicPayloadType) {
    return false;
  }
  if (elem->HasAttr(QN_CLOCKRATE)) {
    if (!ParseNumber(elem->Attr(QN_CLOCKRATE), kMaxClockRate, &v) || v < kMinClockRate)
      return false;
    codec->clockrate = static_cast<int>(v);
  } else if (codec->id >= kFirstDynamicPayloadType) {
    return false;
  }
  // A missing channel count means mono. An "opus" entry with rate 48000 but no channels therefore
  // differs from this side's two-channel Opus and is not matched.
  codec->channels = 1;
  if (elem->HasAttr(QN_CHANNELS)) {
    if (!ParseNumber(elem->Attr(QN_CHANNELS), kMaxChannels, &v) || v < 1)
      return false;
    codec->channels = static_cast<int>(v);
  }
  return ReadParameters(elem, QN_RTP_PARAMETER, &codec->params);
}

// An encryption element without a true "required" flag is merely optional and does not block the
// call; one required element among several is enough to refuse.
bool RequiresEncryption(const buzz::XmlElement* elem) {
  for (const buzz::XmlElement* e : elem->ElementsNamed(QN_RTP_ENCRYPTION)) {
    const std::string& required = e->Attr(QN_REQUIRED);
    if (required == "1" || required == "true")
      return true;
  }
  return false;
}

// Always returns false, so a caller can record the reason and leave in one statement. A null
// reason pointer is allowed.
bool Fail(std::string* reason, const char* why) {
  if (reason)
    *reason = why;
  return false;
}

// This side's codec of |media|.
RtpCodec OwnCodec(const std::string& media) {
  // Everything but audio maps to VP8, which relies on ReadRtpDescription having refused any media
  // other than the two known ones.
  return media == CN_AUDIO ? OpusCodec() : Vp8Codec();
}

ContentInfo RtpContent(const std::string& name, const RtpDescription& desc) {
  ContentInfo c;
  c.name = name;
  c.type = NS_JINGLE_RTP;
  // release() hands the element over to the content, which owns it from here.
  c.description.reset(WriteRtpDescription(desc).release());
  return c;
}

// Reads every RTP content of |sd| (contents of other kinds are left out).
bool ReadContents(const SessionDescription* sd,
                  std::vector<std::pair<const ContentInfo*, RtpDescription>>* out,
                  std::string* reason) {
  if (!sd)
    return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
  std::set<std::string> media_seen;
  for (const ContentInfo& c : sd->contents()) {
    if (c.type != NS_JINGLE_RTP)
      continue;
    // A fresh description for each content is needed because the reader appends to its lists. When
    // the reader fails it has already set the reason; only a content with no description at all
    // needs one set here.
    RtpDescription desc;
    if (!c.description || !ReadRtpDescription(c.description.get(), &desc, reason))
      return c.description ? false : Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
    // One content per media.
    if (!media_seen.insert(desc.media).second)
      return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
    // The stored pointer refers into the session description, which must outlive the output list.
    out->push_back(std::make_pair(&c, desc));
  }
  return true;
}

}  // namespace

bool RtpCodec::SameFormat(const RtpCodec& o) const {
  // The payload number is left out on purpose: a peer may offer Opus as 109 while this side uses
  // 111, and the two still match.
  return strcasecmp(name.c_str(), o.name.c_str()) == 0 && clockrate == o.clockrate &&
         channels == o.channels;
}

RtpCodec OpusCodec() {
  RtpCodec c;
  c.id = kOpusPayloadType;
  c.name = "opus";
  c.clockrate = 48000;
  c.channels = 2;
  return c;
}

RtpCodec Vp8Codec() {
  RtpCodec c;
  c.id = kVp8PayloadType;
  c.name = "VP8";
  c.clockrate = 90000;
  c.channels = 1;
  return c;
}

bool ReadRtpDescription(const buzz::XmlElement* elem, RtpDescription* desc,
                        std::string* reason) {
  if (!elem || elem->Name() != QN_RTP_DESCRIPTION)
    return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
  desc->media = elem->Attr(QN_MEDIA);
  if (desc->media != CN_AUDIO && desc->media != CN_VIDEO)
    return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
  // Checked before the payload types, so a description that both requires encryption and has bad
  // codecs is reported as incompatible rather than malformed.
  if (RequiresEncryption(elem))
    return Fail(reason, STR_TERMINATE_INCOMPATIBLE_PARAMETERS);

  std::vector<const buzz::XmlElement*> types = elem->ElementsNamed(QN_RTP_PAYLOAD_TYPE);
  if (types.empty() || types.size() > kMaxPayloadTypes)
    return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
  std::set<int> ids;
  for (const buzz::XmlElement* t : types) {
    RtpCodec codec;
    // A repeated payload number is refused because it would make the number ambiguous.
    if (!ReadCodec(t, &codec) || !ids.insert(codec.id).second)
      return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
    desc->codecs.push_back(codec);
  }

  std::vector<const buzz::XmlElement*> sources = elem->ElementsNamed(QN_SSMA_SOURCE);
  if (sources.size() > kMaxSources)
    return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
  for (const buzz::XmlElement* s : sources) {
    uint64_t ssrc = 0;
    std::vector<RtpParameter> params;
    // SSRC 0 stands for "none" here.
    if (!ParseNumber(s->Attr(QN_SSRC), 0xFFFFFFFFu, &ssrc) || ssrc == 0 ||
        !ReadParameters(s, QN_SSMA_PARAMETER, &params))
      return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
    // The cast loses nothing, as the parser capped the number at 32 bits. Source parameters were
    // only validated; just the SSRC is kept.
    uint32_t value = static_cast<uint32_t>(ssrc);
    if (std::find(desc->ssrcs.begin(), desc->ssrcs.end(), value) != desc->ssrcs.end())
      return Fail(reason, STR_TERMINATE_FAILED_APPLICATION);
    desc->ssrcs.push_back(value);
  }
  return true;
}

std::unique_ptr<buzz::XmlElement> WriteRtpDescription(const RtpDescription& desc) {
  std::unique_ptr<buzz::XmlElement> elem(new buzz::XmlElement(QN_RTP_DESCRIPTION));
  elem->SetAttr(QN_MEDIA, desc.media);
  for (const RtpCodec& codec : desc.codecs) {
    buzz::XmlElement* t = elem->AddElement(new buzz::XmlElement(QN_RTP_PAYLOAD_TYPE));
    t->SetAttr(QN_ID, std::to_string(codec.id));
    if (!codec.name.empty())
      t->SetAttr(QN_NAME, codec.name);
    // Unset fields are omitted rather than written as 0, which the reader would reject. Likewise a
    // single channel is left out, since the reader assumes one.
    if (codec.clockrate > 0)
      t->SetAttr(QN_CLOCKRATE, std::to_string(codec.clockrate));
    if (codec.channels > 1)
      t->SetAttr(QN_CHANNELS, std::to_string(codec.channels));
    for (const RtpParameter& p : codec.params) {
      buzz::XmlElement* pe = t->AddElement(new buzz::XmlElement(QN_RTP_PARAMETER));
      pe->SetAttr(QN_NAME, p.name);
      pe->SetAttr(QN_VALUE, p.value);
    }
  }
  for (uint32_t ssrc : desc.ssrcs) {
    buzz::XmlElement* s = elem->AddElement(new buzz::XmlElement(QN_SSMA_SOURCE));
    s->SetAttr(QN_SSRC, std::to_string(ssrc));
  }
  return elem;
}

// Both SSRCs in use must be nonzero: NegotiateRtp reads this offer back, and the reader refuses 0.
// The video one is ignored without video.
std::unique_ptr<SessionDescription> CreateRtpOffer(bool video, uint32_t audio_ssrc,
                                                   uint32_t video_ssrc) {
  std::unique_ptr<SessionDescription> offer(new SessionDescription);
  RtpDescription audio;
  audio.media = CN_AUDIO;
  audio.codecs.push_back(OpusCodec());
  audio.ssrcs.push_back(audio_ssrc);
  offer->AddContent(RtpContent(CN_AUDIO, audio));
  if (video) {
    RtpDescription v;
    v.media = CN_VIDEO;
    v.codecs.push_back(Vp8Codec());
    v.ssrcs.push_back(video_ssrc);
    offer->AddContent(RtpContent(CN_VIDEO, v));
  }
  return offer;
}

std::unique_ptr<SessionDescription> CreateRtpAnswer(const SessionDescription* offer, bool video,
                                                    uint32_t audio_ssrc, uint32_t video_ssrc,
                                                    std::string* reason) {
  std::vector<std::pair<const ContentInfo*, RtpDescription>> offered;
  // Every RTP content is validated first, so a malformed video content fails the whole answer even
  // when video is not wanted.
  if (!ReadContents(offer, &offered, reason))
    return nullptr;
  std::unique_ptr<SessionDescription> answer(new SessionDescription);
  for (const auto& o : offered) {
    const RtpDescription& theirs = o.second;
    if (theirs.media == CN_VIDEO && !video)
      continue;
    RtpCodec own = OwnCodec(theirs.media);
    RtpDescription ours;
    ours.media = theirs.media;
    for (const RtpCodec& codec : theirs.codecs) {
      if (codec.SameFormat(own)) {
        // Copies the peer's entry, with its number and parameters, instead of this side's own. The
        // first match in the peer's order wins: Opus offered as 109 is answered as 109.
        ours.codecs.push_back(codec);
        break;
      }
    }
    if (ours.codecs.empty())
      continue;
    ours.ssrcs.push_back(theirs.media == CN_AUDIO ? audio_ssrc : video_ssrc);
    // Reusing the offer's content name is what lets NegotiateRtp pair the two sides.
    answer->AddContent(RtpContent(o.first->name, ours));
  }
  // Also reached when the offer held no RTP content at all.
  if (answer->contents().empty()) {
    Fail(reason, STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
    return nullptr;
  }
  return answer;
}

bool NegotiateRtp(const SessionDescription* offer, const SessionDescription* answer,
                  bool local_offer, std::vector<NegotiatedContent>* contents,
                  std::string* reason) {
  std::vector<std::pair<const ContentInfo*, RtpDescription>> offered, answered;
  if (!ReadContents(offer, &offered, reason) || !ReadContents(answer, &answered, reason))
    return false;
  if (answered.empty())
    return Fail(reason, STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
  // Cleared only once both sides were readable. A mismatch found later can leave some entries
  // behind, so the list counts only when the result is true.
  contents->clear();
  for (const auto& a : answered) {
    const RtpDescription* from_offer = nullptr;
    for (const auto& o : offered)
      if (o.first->name == a.first->name && o.second.media == a.second.media)
        from_offer = &o.second;
    if (!from_offer)
      return Fail(reason, STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
    for (const RtpCodec& codec : a.second.codecs) {
      bool offered_codec = false;
      // Number and format must both agree, while parameters may differ. If 111 was offered for
      // Opus, an answer with Opus under 109 is refused.
      for (const RtpCodec& c : from_offer->codecs)
        offered_codec = offered_codec || (c.id == codec.id && c.SameFormat(codec));
      if (!offered_codec)
        return Fail(reason, STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
    }
    NegotiatedContent n;
    n.name = a.first->name;
    n.media = a.second.media;
    n.codecs = a.second.codecs;
    // The offer's sources are local when this side made the offer and remote otherwise; the
    // answer's take the opposite role.
    n.local_ssrcs = local_offer ? from_offer->ssrcs : a.second.ssrcs;
    n.remote_ssrcs = local_offer ? a.second.ssrcs : from_offer->ssrcs;
    contents->push_back(n);
  }
  return true;
}

}  // namespace cricket
