// The RTP description of a Jingle call content (XEP-0167), with its sources
// (XEP-0339): reading a peer's, writing this side's, and the offer and answer
// of the two contents "audio" (Opus) and "video" (VP8).
//
// A peer's description is bounded and range-checked before anything is kept:
// at most kMaxPayloadTypes payload types and kMaxSources sources, payload
// type numbers 0-127, clock rates, channels 1-2, lengths of names and
// values. SRTP is not spoken: a description that requires encryption is
// refused with "incompatible-parameters", and this side never offers nor
// answers any.
#ifndef KIT_P2P_RTPDESCRIPTION_H_
#define KIT_P2P_RTPDESCRIPTION_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/p2p/sessiondescription.h"
#include "kit/xmpp/xmlelement.h"

namespace cricket {

extern const char NS_JINGLE_RTP[];       // urn:xmpp:jingle:apps:rtp:1
extern const char NS_JINGLE_RTP_SSMA[];  // urn:xmpp:jingle:apps:rtp:ssma:0
extern const char CN_AUDIO[];            // "audio"
extern const char CN_VIDEO[];            // "video"
extern const char STR_TERMINATE_FAILED_APPLICATION[];  // "failed-application"

// Limits on what a peer may describe.
const size_t kMaxPayloadTypes = 8;
const size_t kMaxSources = 4;
const size_t kMaxRtpParameters = 8;
const size_t kMaxRtpNameLength = 32;
const size_t kMaxRtpValueLength = 128;
const int kMaxPayloadType = 127;
const int kMinClockRate = 1000;
const int kMaxClockRate = 192000;
const int kMaxChannels = 2;

// This side's codecs and their payload types.
const int kOpusPayloadType = 111;
const int kVp8PayloadType = 96;

struct RtpParameter {
  std::string name;
  std::string value;
  bool operator==(const RtpParameter& o) const { return name == o.name && value == o.value; }
};

struct RtpCodec {
  int id = -1;
  std::string name;
  int clockrate = 0;
  int channels = 1;
  std::vector<RtpParameter> params;

  // The same format: name (ignoring case), clock rate and channels.
  bool SameFormat(const RtpCodec& o) const;
  bool operator==(const RtpCodec& o) const {
    return id == o.id && SameFormat(o) && params == o.params;
  }
};

RtpCodec OpusCodec();  // 111 opus/48000/2
RtpCodec Vp8Codec();   // 96 VP8/90000

struct RtpDescription {
  std::string media;  // "audio" or "video"
  std::vector<RtpCodec> codecs;
  std::vector<uint32_t> ssrcs;
};

// Reads an RTP <description/>. False when it is malformed or out of bounds
// (|reason| "failed-application") or requires encryption ("incompatible-
// parameters"); |desc| is then unspecified.
bool ReadRtpDescription(const buzz::XmlElement* elem, RtpDescription* desc,
                        std::string* reason);
std::unique_ptr<buzz::XmlElement> WriteRtpDescription(const RtpDescription& desc);

// What both sides of a session agreed on for one content.
struct NegotiatedContent {
  std::string name;  // the Jingle content name
  std::string media;
  std::vector<RtpCodec> codecs;  // the answer's payload types
  std::vector<uint32_t> local_ssrcs;
  std::vector<uint32_t> remote_ssrcs;
};

// This side's offer: "audio" with Opus and |audio_ssrc|, and, when |video|,
// "video" with VP8 and |video_ssrc|.
std::unique_ptr<SessionDescription> CreateRtpOffer(bool video, uint32_t audio_ssrc,
                                                   uint32_t video_ssrc);
// The answer to a peer's |offer|: each content of a known media (video only
// when |video|) with the offered payload types this side supports, under the
// offer's numbers, and this side's SSRC. Null, with |reason|, when a content
// is unreadable or requires encryption, or nothing in the offer is usable.
std::unique_ptr<SessionDescription> CreateRtpAnswer(const SessionDescription* offer, bool video,
                                                    uint32_t audio_ssrc, uint32_t video_ssrc,
                                                    std::string* reason);
// What an offer and its answer agreed on, seen from the side whose
// description is |offer| when |local_offer| (else the answer's side). The
// answer must name only contents of the offer and only payload types the
// offer carried; false with |reason| otherwise, or when either side is
// unreadable or requires encryption.
bool NegotiateRtp(const SessionDescription* offer, const SessionDescription* answer,
                  bool local_offer, std::vector<NegotiatedContent>* contents,
                  std::string* reason);

}  // namespace cricket

#endif  // KIT_P2P_RTPDESCRIPTION_H_
