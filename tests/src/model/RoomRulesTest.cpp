/*
 * Checks two pure rules with tables of cases and no login: which of two members places the call,
 * and how chat bodies turn into Base64 and back.
 */
#include "model/Base64.h"
#include "model/ChatroomMember.h"

#include <gtest/gtest.h>

namespace {

// Only the greater user name (byte by byte, UTF-8) places the call.
TEST(RoomRulesTest, OnlyTheGreaterUserNamePlacesTheCall)
{
    // Of two different names exactly one side calls; equal names give no call. A prefix is the
    // lesser ("ann" < "anna"), and "é" starts with byte 0xC3, above "z" at 0x7A.
    struct Case {
        const char *own;
        const char *peer;
        bool calls;
    } cases[] = {
        {"bob", "alice", true},   {"alice", "bob", false}, {"anna", "ann", true},
        {"ann", "anna", false},   {"ann", "ann", false},   {"user53", "user52", true},
        {"é", "z", true},         {"z", "é", false},       {"", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.calls, ChatroomMember::placesCall(QString::fromUtf8(c.own),
                                                      QString::fromUtf8(c.peer)))
            << c.own << " / " << c.peer;
}

TEST(RoomRulesTest, Base64OfChatBodies)
{
    // The explicit length 3 keeps the trailing zero byte, which a plain literal would lose.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"你好 😀𠀋 <b>x</b>", "5L2g5aW9IPCfmIDwoICLIDxiPng8L2I+"},
    };
    for (const Case &c : cases) {
        // Old content must be replaced, even when the input is empty.
        std::string out = "stale";
        base64Encode(c.bytes, out);
        EXPECT_EQ(c.text, out);
        // Decoding empty text fails, as checked below, so it has no round trip.
        if (c.text.empty())
            continue;
        std::string back;
        ASSERT_TRUE(base64Decode(c.text, back)) << c.text;
        EXPECT_EQ(c.bytes, back);
    }
    // Wrong lengths leave the output alone; characters outside the alphabet count as "/".
    for (const char *bad : {"", "Zg=", "Zm9vY"}) {
        std::string out = "kept";
        EXPECT_FALSE(base64Decode(bad, out)) << bad;
        EXPECT_EQ("kept", out);
    }
    // Both decode to the bytes 66 6F 7F.
    std::string odd;
    ASSERT_TRUE(base64Decode("Zm9*", odd));
    std::string slash;
    ASSERT_TRUE(base64Decode("Zm9/", slash));
    EXPECT_EQ(slash, odd);
}

} // namespace
