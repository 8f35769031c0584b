/*
 * Decides packet by packet whether received RTP data may pass, reading the header in place. Admit
 * runs Check, which moves an offset past the variable header parts, trims the padding and hands a
 * VP8 payload to CheckVp8. Verdicts depend on earlier packets: the learned source and the state of
 * the current VP8 frame stay in the object, so packets are to be passed once each, as they arrive.
 */
#include "kit/media/rtppacketguard.h"

namespace cricket {

namespace {

const size_t kRtpHeaderSize = 12;

uint32_t Read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

RtpPacketGuard::RtpPacketGuard(Codec codec, int payload_type, uint32_t remote_ssrc)
    : codec_(codec), payload_type_(payload_type), ssrc_(remote_ssrc) {}

bool RtpPacketGuard::Admit(const uint8_t* data, size_t len) {
  if (Check(data, len))
    return true;
  ++dropped_;
  return false;
}

bool RtpPacketGuard::Check(const uint8_t* data, size_t len) {
  if (len < kRtpHeaderSize || len > kMaxPacketSize)
    return false;
  if ((data[0] >> 6) != 2)
    return false;
  const bool padding = data[0] & 0x20;
  const bool extension = data[0] & 0x10;
  const size_t csrcs = data[0] & 0x0f;
  const int payload_type = data[1] & 0x7f;
  if (payload_type != payload_type_)
    return false;
  // Two CSRCs give 12 + 4 * 2 = 20. The checks of offset against len keep end - offset further
  // down from wrapping.
  size_t offset = kRtpHeaderSize + 4 * csrcs;
  if (offset > len)
    return false;
  if (extension) {
    if (offset + 4 > len)
      return false;
    const size_t words = (static_cast<size_t>(data[offset + 2]) << 8) | data[offset + 3];
    offset += 4 + 4 * words;
    if (offset > len)
      return false;
  }
  size_t end = len;
  if (padding) {
    // The last byte counts the padding including itself, so 0 is malformed.
    const size_t pad = data[len - 1];
    if (pad == 0 || pad > end - offset)
      return false;
    end -= pad;
  }
  const uint32_t ssrc = Read32(data + 8);
  // Learned only after the layout checks, so a packet with a broken RTP header cannot fix the
  // stream's source.
  if (ssrc_ == 0)
    ssrc_ = ssrc;
  else if (ssrc != ssrc_)
    return false;
  if (codec_ == CODEC_VP8)
    return CheckVp8(data + offset, end - offset, Read32(data + 4));
  return true;
}

bool RtpPacketGuard::CheckVp8(const uint8_t* p, size_t len, uint32_t timestamp) {
  // The payload descriptor.
  if (len < 1)
    return false;
  size_t i = 1;
  const bool has_extension = p[0] & 0x80;
  const bool start = p[0] & 0x10;
  const int partition = p[0] & 0x07;
  if (has_extension) {
    if (i >= len)
      return false;
    const uint8_t x = p[i++];
    if (x & 0x80) {  // picture id, 7 or 15 bits
      if (i >= len)
        return false;
      i += (p[i] & 0x80) ? 2 : 1;
    }
    if (x & 0x40)  // TL0PICIDX
      ++i;
    if (x & 0x30)  // TID / KEYIDX
      ++i;
  }
  // The optional bytes above advance i without being read, so this one check covers them and keeps
  // len - i from wrapping.
  if (i > len)
    return false;
  const uint8_t* payload = p + i;
  const size_t payload_len = len - i;

  if (start && partition == 0) {
    // A new frame: its first bytes are the VP8 frame header.
    in_frame_ = true;
    frame_dropped_ = false;
    frame_timestamp_ = timestamp;
    frame_bytes_ = 0;
    if (payload_len < 3) {
      frame_dropped_ = true;
    } else if (!(payload[0] & 0x01)) {
      // A key frame: start code, then 14-bit width and height.
      if (payload_len < 10 || payload[3] != 0x9d || payload[4] != 0x01 ||
          payload[5] != 0x2a) {
        frame_dropped_ = true;
      } else {
        // Little-endian with the top two bits masked off: bytes 0x80 0x07 give 0x0780 = 1920,
        // which just passes.
        const int width = (payload[6] | (payload[7] << 8)) & 0x3fff;
        const int height = (payload[8] | (payload[9] << 8)) & 0x3fff;
        if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxHeight)
          frame_dropped_ = true;
      }
    }
  } else if (!in_frame_ || timestamp != frame_timestamp_) {
    // A frame whose start was lost or comes later: counted all the same.
    in_frame_ = true;
    frame_dropped_ = false;
    frame_timestamp_ = timestamp;
    frame_bytes_ = 0;
  }
  if (frame_dropped_)
    return false;
  frame_bytes_ += payload_len;
  if (frame_bytes_ > kMaxVp8FrameSize) {
    // Stays set for the frame's later packets, until a new start or another timestamp clears it.
    frame_dropped_ = true;
    return false;
  }
  return true;
}

}  // namespace cricket
