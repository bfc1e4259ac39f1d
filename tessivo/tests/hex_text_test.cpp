// Bytes as the logs show them: two upper-case hex digits each, each followed by a blank.

#include "core/hex_text.h"
#include "tests/test_bytes.h"

#include <gtest/gtest.h>

namespace tessivo {
namespace {

TEST(TessivoHexText, UpperCaseDigitsEachFollowedByABlank)
{
    EXPECT_EQ(ByteToHex(0x00), "00");
    EXPECT_EQ(ByteToHex(0xA5), "A5");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    EXPECT_EQ(HexOf(Bytes({0x01, 0x0A, 0xBC, 0xFF})), "01 0A BC FF ");
    EXPECT_EQ(HexOf(""), "");
}

} // namespace
} // namespace tessivo
