/*
 * Checks which RTP packets a guard lets through and which it drops. The helpers build a packet
 * with a 12-byte header and, for VP8, payloads that start or continue a frame. Single packets are
 * tried first, then sequences on one guard, because its verdict can depend on earlier packets: the
 * source it settled on, and the fate and size of the frame in progress.
 */
#include "kit/media/rtppacketguard.h"

#include <gtest/gtest.h>

#include <vector>

namespace cricket {
namespace {

// Must not be 0, since a guard built with 0 takes the first source it meets.
const uint32_t kSsrc = 0x11223344;

// Writes the header fields high byte first. 0x80 is version 2 without padding, extension or CSRC
// entries, so tests set those bits in byte 0 afterwards.
std::vector<uint8_t> Rtp(int pt, uint32_t ssrc, uint32_t timestamp, uint16_t seq,
                         const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>(pt), static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp),
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  if (!payload.empty())
    p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A VP8 payload that starts a frame: descriptor, then a frame header.
std::vector<uint8_t> Vp8Start(bool key, int width, int height, size_t size = 100) {
  // The descriptor 0x10 marks the start of partition 0. In the next byte a clear lowest bit means
  // a key frame, hence 0x10 for key and 0x11 for delta.
  std::vector<uint8_t> p = {0x10, static_cast<uint8_t>(key ? 0x10 : 0x11), 0x02, 0x00};
  if (key) {
    // Start code, then width and height low byte first: 1921 (0x0781) becomes 81 07. Each size has
    // 14 bits, so 16383 is the largest that fits.
    const uint8_t k[] = {0x9d, 0x01, 0x2a, static_cast<uint8_t>(width),
                         static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
                         static_cast<uint8_t>(height >> 8)};
    p.insert(p.end(), k, k + sizeof(k));
  }
  p.resize(size, 0x55);
  return p;
}

std::vector<uint8_t> Vp8More(size_t size) {
  std::vector<uint8_t> p(size, 0x55);
  p[0] = 0x00;  // no start, partition 0
  return p;
}

bool Admit(RtpPacketGuard* guard, const std::vector<uint8_t>& p) {
  return guard->Admit(p.data(), p.size());
}

TEST(RtpPacketGuardTest, SinglePacketsAdmittedOrDropped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool admitted;
  };
  std::vector<uint8_t> csrc_overrun = Rtp(111, kSsrc, 0, 1, {1, 2});
  // Claims 15 CSRC entries, 60 bytes, where only 2 follow the header.
  csrc_overrun[0] |= 0x0f;
  // The length field after the two profile bytes says 0xffff words, 262140 bytes.
  std::vector<uint8_t> extension_overrun = Rtp(111, kSsrc, 0, 1, {0xbe, 0xde, 0xff, 0xff});
  extension_overrun[0] |= 0x10;
  std::vector<uint8_t> padding_overrun = Rtp(111, kSsrc, 0, 1, {1, 2, 200});
  padding_overrun[0] |= 0x20;
  std::vector<uint8_t> version1 = Rtp(111, kSsrc, 0, 1, {1});
  version1[0] = 0x40;
  // With the 12-byte header, payloads of 1488 and 1489 bytes lie on either side of the 1500-byte
  // limit.
  const Case cases[] = {
      {"opus packet", Rtp(111, kSsrc, 0, 1, std::vector<uint8_t>(160, 1)), true},
      {"1500 bytes", Rtp(111, kSsrc, 0, 1, std::vector<uint8_t>(1488, 1)), true},
      {"1501 bytes", Rtp(111, kSsrc, 0, 1, std::vector<uint8_t>(1489, 1)), false},
      {"64 KiB", Rtp(111, kSsrc, 0, 1, std::vector<uint8_t>(65536 - 12, 1)), false},
      {"unknown payload type", Rtp(100, kSsrc, 0, 1, {1, 2, 3}), false},
      {"other source", Rtp(111, kSsrc + 1, 0, 1, {1, 2, 3}), false},
      {"short header", std::vector<uint8_t>(11, 0x80), false},
      {"version 1", version1, false},
      {"CSRC list beyond the end", csrc_overrun, false},
      {"extension beyond the end", extension_overrun, false},
      {"padding beyond the payload", padding_overrun, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtpPacketGuard guard(RtpPacketGuard::CODEC_OPUS, 111, kSsrc);
    EXPECT_EQ(c.admitted, Admit(&guard, c.packet));
    EXPECT_EQ(c.admitted ? 0u : 1u, guard.dropped());
  }
}

TEST(RtpPacketGuardTest, FirstSourceIsTheStreamsWhenNoneIsExpected) {
  RtpPacketGuard guard(RtpPacketGuard::CODEC_OPUS, 111, 0);
  EXPECT_TRUE(Admit(&guard, Rtp(111, 7, 0, 1, {1})));
  // The refused source 8 must not displace 7, which the next packet and ssrc() confirm.
  EXPECT_FALSE(Admit(&guard, Rtp(111, 8, 0, 2, {1})));
  EXPECT_TRUE(Admit(&guard, Rtp(111, 7, 960, 3, {1})));
  EXPECT_EQ(7u, guard.ssrc());
}

TEST(RtpPacketGuardTest, KeyFramesLargerThanFullHdAreDroppedWhole) {
  const struct {
    int width, height;
    bool admitted;
  } cases[] = {{320, 240, true},   {1920, 1080, true}, {1921, 1080, false},
               {1920, 1081, false}, {16383, 16383, false}, {0, 240, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RtpPacketGuard guard(RtpPacketGuard::CODEC_VP8, 96, kSsrc);
    EXPECT_EQ(c.admitted, Admit(&guard, Rtp(96, kSsrc, 3000, 1, Vp8Start(true, c.width,
                                                                          c.height))));
    // The rest of the frame shares its fate; the next frame is judged anew.
    EXPECT_EQ(c.admitted, Admit(&guard, Rtp(96, kSsrc, 3000, 2, Vp8More(1000))));
    // A delta frame carries no size, so it passes even after a refused key frame.
    EXPECT_TRUE(Admit(&guard, Rtp(96, kSsrc, 6000, 3, Vp8Start(false, 0, 0))));
  }
}

TEST(RtpPacketGuardTest, EndlessFragmentsStopAtTwoMebibytes) {
  RtpPacketGuard guard(RtpPacketGuard::CODEC_VP8, 96, kSsrc);
  ASSERT_TRUE(Admit(&guard, Rtp(96, kSsrc, 3000, 0, Vp8Start(true, 320, 240, 1000))));
  // Counts frame bytes without the one-byte descriptor: 999 of 1000 here, 1399 of 1400 below.
  size_t admitted_bytes = 999;
  int dropped = 0;
  // The timestamp stays at 3000 and no packet starts a frame, so all 2999 fragments, about 4.2
  // million bytes, extend the first one.
  for (uint16_t seq = 1; seq < 3000; ++seq) {
    if (Admit(&guard, Rtp(96, kSsrc, 3000, seq, Vp8More(1400))))
      admitted_bytes += 1399;
    else
      ++dropped;
  }
  EXPECT_LE(admitted_bytes, RtpPacketGuard::kMaxVp8FrameSize);
  // The guard may not stop a whole fragment early. With a limit of 2097152, 1498 fragments fit:
  // 999 + 1498 * 1399 = 2096701, and one more would pass it.
  EXPECT_GT(admitted_bytes, RtpPacketGuard::kMaxVp8FrameSize - 1400);
  EXPECT_GT(dropped, 0);
  // The next frame goes through.
  EXPECT_TRUE(Admit(&guard, Rtp(96, kSsrc, 6000, 3000, Vp8Start(false, 0, 0))));
}

TEST(RtpPacketGuardTest, MalformedVp8DescriptorsAreDropped) {
  RtpPacketGuard guard(RtpPacketGuard::CODEC_VP8, 96, kSsrc);
  EXPECT_FALSE(Admit(&guard, Rtp(96, kSsrc, 1, 1, {})));
  EXPECT_FALSE(Admit(&guard, Rtp(96, kSsrc, 1, 2, {0x80})));        // X without its byte
  EXPECT_FALSE(Admit(&guard, Rtp(96, kSsrc, 1, 3, {0x90, 0x80})));  // picture id missing
  EXPECT_FALSE(Admit(&guard, Rtp(96, kSsrc, 1, 4, {0x10, 0x00})));  // header cut short
}

}  // namespace
}  // namespace cricket
