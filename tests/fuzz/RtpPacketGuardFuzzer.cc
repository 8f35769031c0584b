// A peer's RTP packets as the packet guard of one received stream judges
// them. Input: one byte of set-up (bit 0: VP8 instead of Opus; bit 1: the
// source is fixed in advance), then packets, each a 16-bit big-endian length
// and that many bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "kit/media/rtppacketguard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const bool vp8 = data[0] & 1;
  const int pt = vp8 ? 96 : 111;
  cricket::RtpPacketGuard guard(
      vp8 ? cricket::RtpPacketGuard::CODEC_VP8 : cricket::RtpPacketGuard::CODEC_OPUS, pt,
      (data[0] & 2) ? 0x11223344u : 0u);
  size_t i = 1;
  while (i + 2 <= size) {
    size_t len = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
    i += 2;
    if (len > size - i)
      len = size - i;
    // A copy of its own, so that ASan sees every read past the packet.
    uint8_t* packet = static_cast<uint8_t*>(malloc(len ? len : 1));
    for (size_t k = 0; k < len; ++k)
      packet[k] = data[i + k];
    const bool admitted = guard.Admit(packet, len);
    if (admitted && (len > cricket::RtpPacketGuard::kMaxPacketSize || len < 12 ||
                     (packet[1] & 0x7f) != pt))
      abort();
    free(packet);
    i += len;
  }
  return 0;
}
