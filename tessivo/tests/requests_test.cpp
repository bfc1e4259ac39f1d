// The read requests: the read button's shapes, the hidden ones and their
// precedence, the six-register and current-value requests.

#include "core/modbuscrc.h"
#include "core/requests.h"
#include "tests/test_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessivo {
namespace {

// Only registerAddress depends on whether a text is given: a null registerText leaves the register
// option off, and any text, even one that is not a number, turns it on and is copied in as
// Latin-1.
ReadRequestChoice Choice(int position, bool allData = false, bool temperature = false,
                         const char* registerText = nullptr)
{
    ReadRequestChoice choice;
    choice.position = position;
    choice.allData = allData;
    choice.temperature = temperature;
    choice.registerAddress = registerText != nullptr;
    if (registerText)
        choice.registerText = QString::fromLatin1(registerText);
    return choice;
}

TEST(ReadRequests, ShapesOfTheReadButton)
{
    // Each expected frame is the address, function 03, start register 00 16, a count of 2 (9 with
    // allData) and then the CRC. The address byte follows the position as it stands, so position 0
    // sends 00, 17 sends 11 and -1, meaning nothing selected, sends FF.
    const struct {
        const char* name;
        ReadRequestChoice choice;
        const char* hex;
    } cases[] = {
        {"transmitter 1", Choice(1), "01 03 00 16 00 02 25 CF "},
        {"all data", Choice(1, true), "01 03 00 16 00 09 64 08 "},
        {"broadcast", Choice(0), "00 03 00 16 00 02 24 1E "},
        {"transmitter 17", Choice(17), "11 03 00 16 00 02 27 5F "},
        {"no entry selected", Choice(-1), "FF 03 00 16 00 02 30 11 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexOf(BuildReadRequest(c.choice)), c.hex);
    }
}

// A register text beats all data, and all data beats temperature. Temperature alone asks for 4
// registers and with all data for 9. A register text makes that register the start and puts the
// count back to 2, so 300 gives 01 2C, -1 gives 00 FF, 65536 gives 00 00 and 65535 gives FF FF.
TEST(ReadRequests, HiddenShapesAndTheirPrecedence)
{
    const struct {
        const char* name;
        ReadRequestChoice choice;
        std::string head; // bytes 0 to 5
    } cases[] = {
        {"temperature", Choice(2, false, true), Bytes({2, 3, 0, 0x16, 0, 4})},
        {"all data before temperature", Choice(2, true, true), Bytes({2, 3, 0, 0x16, 0, 9})},
        {"register address first", Choice(1, true, true, "300"), Bytes({1, 3, 0x01, 0x2C, 0, 2})},
        {"register -1", Choice(1, false, false, "-1"), Bytes({1, 3, 0x00, 0xFF, 0, 2})},
        {"register 65536", Choice(1, false, false, "65536"), Bytes({1, 3, 0x00, 0x00, 0, 2})},
        {"register 65535", Choice(1, false, false, "65535"), Bytes({1, 3, 0xFF, 0xFF, 0, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = BuildReadRequest(c.choice);
        // The size is asserted first so that both substr calls below stay inside the frame.
        ASSERT_EQ(request.size(), 8u);
        EXPECT_EQ(HexOf(request.substr(0, 6)), HexOf(c.head));
        // The CRC is worked out from the expected head, not from the built one, so the tail is
        // checked against the bytes the frame should have.
        EXPECT_EQ(request.substr(6), ModbusCrc16(c.head));
    }
    // A register text that is not a number throws instead of building a frame.
    EXPECT_THROW(BuildReadRequest(Choice(1, false, false, "abc")), std::invalid_argument);
    // Fixed frames for transmitter 1: six registers from 00 16, and eight registers from 00 00 for
    // the current values, which take no choice.
    EXPECT_EQ(HexOf(SixRegisterRequest(1)), "01 03 00 16 00 06 24 0C ");
    EXPECT_EQ(HexOf(CurrentValueRequest()), "01 03 00 00 00 08 44 0C ");
}

} // namespace
} // namespace tessivo
