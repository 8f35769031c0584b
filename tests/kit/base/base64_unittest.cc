/*
 * Pins down both directions of the Base64 codec with fixed pairs, a round trip over all byte
 * values, and refused text. The decoder has to be strict about padding, stray characters and empty
 * input.
 */
#include "kit/base/base64.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, Base64::Encode(c.plain)) << c.plain;
    // Decode refuses empty text, so that pair is only encoded.
    if (*c.plain) {
      std::string decoded;
      EXPECT_TRUE(Base64::Decode(c.encoded, &decoded)) << c.encoded;
      EXPECT_EQ(c.plain, decoded);
    }
  }
}

TEST(Base64Test, EveryByteValueRoundTripsWithoutLineBreaks) {
  std::string all;
  for (int i = 0; i < 256 * 3; ++i) all += static_cast<char>(i & 0xFF);
  // 768, 767 and 766 bytes end in no, one and two padding characters.
  for (size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
    std::string encoded = Base64::Encode(all.substr(0, len));
    EXPECT_EQ(std::string::npos, encoded.find_first_of("\r\n"));
    std::string decoded;
    ASSERT_TRUE(Base64::Decode(encoded, &decoded));
    EXPECT_EQ(all.substr(0, len), decoded);
  }
}

TEST(Base64Test, RejectsMalformedText) {
  for (const char* bad : {"", "Zg=", "Zg", "Zm9vY", "Z===", "Zg=a", "Zm=v", "Zm9v\n", "Zm 9", "Zm9*",
                          "Zg==Zg=="}) {
    // Starts filled, to show that a failed decode clears it.
    std::string out = "stale";
    EXPECT_FALSE(Base64::Decode(bad, &out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
}

}  // namespace
}  // namespace rtc
