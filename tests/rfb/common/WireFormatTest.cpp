// Wire-format values shared by the viewer and the server.
#include "rfb/common/CapabilityDefs.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/RfbCapabilityInfo.h"
#include "rfb/common/RfbVersion.h"

#include <gtest/gtest.h>

#include <cstring>

// The accepted form is "RFB ", three decimal digits, a dot, three digits and a newline. Shifting
// the dot, changing the case or using a hexadecimal prefix makes it fail even at the right length.
TEST(RfbVersionTest, ParsesOnlyTheTwelveByteForm)
{
  struct Case { const char *text; bool ok; int major; int minor; };
  const Case cases[] = {
    {"RFB 003.008\n", true, 3, 8},
    {"RFB 004.001\n", true, 4, 1},
    {"RFB 003.889\n", true, 3, 889},
    {"RFB 003.008\r", false, 0, 0},
    {"RFB 03.0008\n", false, 0, 0},
    {"rfb 003.008\n", false, 0, 0},
    {"RFB 003,008\n", false, 0, 0},
    {"RFB 0x3.008\n", false, 0, 0},
  };
  for (const Case &c : cases) {
    int major = 0;
    int minor = 0;
    EXPECT_EQ(c.ok, RfbVersion::parse(c.text, 12, &major, &minor)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.major, major);
      EXPECT_EQ(c.minor, minor);
    }
  }
  int major;
  int minor;
  // The text is right but the newline is missing, so the length of 11 alone rejects it.
  EXPECT_FALSE(RfbVersion::parse("RFB 003.008", 11, &major, &minor));
  // Exactly twelve bytes with no room for a terminator, hence memcmp below; minor version 7 is
  // padded to "007".
  char out[12];
  RfbVersion::write(3, 7, out);
  EXPECT_EQ(0, memcmp(out, "RFB 003.007\n", 12));
}

TEST(EncodingDefsTest, RectangleEncodingsAreTheListedOnes)
{
  for (int32_t code : {0, 1, 2, 5, 7, 16, 100, 101}) {
    EXPECT_FALSE(EncodingDefs::isPseudo(code)) << code;
  }
  // Positive codes outside the rectangle list, such as 3 and 99, count as pseudo too, so testing
  // the sign would not be enough.
  for (int32_t code : {3, 4, 6, 8, 99, -223, -224, -232, -239, -256, -32}) {
    EXPECT_TRUE(EncodingDefs::isPseudo(code)) << code;
  }
}

TEST(RfbCapabilityInfoTest, PadsNamesAndRoundTripsBigEndian)
{
  // In two's complement -256 is 0xFFFFFF00, which gives the leading bytes FF FF FF 00.
  RfbCapabilityInfo info(-256, "TGHT", "COMPRLVL");
  uint8_t bytes[16];
  info.toBytes(bytes);
  const uint8_t expected[16] = {0xFF, 0xFF, 0xFF, 0x00, 'T', 'G', 'H', 'T',
                                'C', 'O', 'M', 'P', 'R', 'L', 'V', 'L'};
  EXPECT_EQ(0, memcmp(expected, bytes, 16));
  EXPECT_EQ(info, RfbCapabilityInfo::fromBytes(bytes));

  // Three letters are filled up with five underscores to the fixed eight bytes.
  RfbCapabilityInfo shortName(0, "TGHT", "RAW");
  EXPECT_EQ(0, memcmp(shortName.nameSignature, "RAW_____", 8));
}

TEST(CapabilityDefsTest, ServerAnnouncesItsListsInOrder)
{
  EXPECT_TRUE(CapabilityDefs::serverMessageCapabilities().empty());
  auto client = CapabilityDefs::clientMessageCapabilities();
  ASSERT_EQ(1u, client.size());
  EXPECT_EQ(RfbCapabilityInfo(152, "TGHT", "VD_FREEZ"), client[0]);
  std::vector<int32_t> codes;
  for (const auto &cap : CapabilityDefs::encodingCapabilities()) {
    codes.push_back(cap.code);
  }
  // The order is part of the expectation: -32 stands between -256 and -239, so the list is not
  // sorted by value.
  EXPECT_EQ((std::vector<int32_t>{1, 5, 7, -256, -32, -239, -232, -223}), codes);
}
