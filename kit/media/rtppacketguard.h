// Checks the RTP packets of one received stream before anything parses
// them: what a peer may send is bounded before it is stored or decoded.
//
// Dropped: packets over kMaxPacketSize, packets that are no well-formed RTP
// (version, CSRC list, extension and padding inside the packet), payload
// types other than the negotiated one, sources other than the expected one
// (the first seen when none is expected), and for VP8 every packet of a
// frame that grows beyond kMaxVp8FrameSize or whose key frame declares more
// than kMaxWidth x kMaxHeight. The stream goes on with the next frame.
//
// One guard serves one stream and is used by one thread at a time.
#ifndef KIT_MEDIA_RTPPACKETGUARD_H_
#define KIT_MEDIA_RTPPACKETGUARD_H_

#include <stddef.h>
#include <stdint.h>

namespace cricket {

class RtpPacketGuard {
 public:
  enum Codec { CODEC_OPUS, CODEC_VP8 };

  static constexpr size_t kMaxPacketSize = 1500;
  static constexpr size_t kMaxVp8FrameSize = 2 * 1024 * 1024;
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1080;

  // |remote_ssrc| 0: the first source seen is the stream's.
  RtpPacketGuard(Codec codec, int payload_type, uint32_t remote_ssrc);

  bool Admit(const uint8_t* data, size_t len);

  uint64_t dropped() const { return dropped_; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  bool Check(const uint8_t* data, size_t len);
  bool CheckVp8(const uint8_t* payload, size_t len, uint32_t timestamp);

  Codec codec_;
  int payload_type_;
  uint32_t ssrc_;
  uint64_t dropped_ = 0;
  // VP8: the frame being received.
  bool in_frame_ = false;
  bool frame_dropped_ = false;
  uint32_t frame_timestamp_ = 0;
  size_t frame_bytes_ = 0;
};

}  // namespace cricket

#endif  // KIT_MEDIA_RTPPACKETGUARD_H_
