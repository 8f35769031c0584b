// A peer's call offer or answer: the RTP description of every content, as
// the call reads it, answers it and agrees on it with its own offer.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/p2p/rtpdescription.h"
#include "kit/p2p/sessiondescription.h"
#include "kit/xmpp/xmlelement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> jingle =
      buzz::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size));
  if (!jingle)
    return 0;
  cricket::SessionDescription desc;
  for (const buzz::XmlElement* content : jingle->Elements()) {
    cricket::ContentInfo info;
    info.name = content->Attr(buzz::QName("name"));
    for (const buzz::XmlElement* child : content->Elements()) {
      if (child->Name().LocalPart() != "description" || info.description)
        continue;
      info.type = child->Name().Namespace();
      info.description.reset(new buzz::XmlElement(*child));
      cricket::RtpDescription rtp;
      std::string reason;
      if (cricket::ReadRtpDescription(child, &rtp, &reason)) {
        cricket::RtpDescription back;
        if (!cricket::ReadRtpDescription(cricket::WriteRtpDescription(rtp).get(), &back,
                                         &reason))
          __builtin_trap();  // what was accepted must read back
      } else if (reason.empty()) {
        __builtin_trap();  // every refusal names its reason
      }
    }
    desc.AddContent(info);
  }
  std::string reason;
  std::unique_ptr<cricket::SessionDescription> answer =
      cricket::CreateRtpAnswer(&desc, true, 1, 2, &reason);
  std::vector<cricket::NegotiatedContent> contents;
  if (answer && !cricket::NegotiateRtp(&desc, answer.get(), false, &contents, &reason))
    __builtin_trap();  // an answer of ours always fits the offer
  std::unique_ptr<cricket::SessionDescription> offer = cricket::CreateRtpOffer(true, 1, 2);
  cricket::NegotiateRtp(offer.get(), &desc, true, &contents, &reason);
  return 0;
}
