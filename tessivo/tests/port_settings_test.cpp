// The port group's baud and format texts as they set up XComm1, and the
// collection period turned into the timer's interval.

#include "core/port_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessivo {
namespace {

// Each of the ten named rates maps to its own enumerator with the same value; the other rates in
// the table go to brCustom with their number, while "9600 " with a trailing blank, "110", the
// empty text and "abc" all fall back to br9600 at 9600.
TEST(TessivoPortSettings, BaudTexts)
{
    const struct {
        const char* text;
        TBaudChoice choice;
    } cases[] = {
        {"9600", {br9600, 9600}},       {"4800", {br4800, 4800}},
        {"2400", {br2400, 2400}},       {"1200", {br1200, 1200}},
        {"600", {br600, 600}},          {"300", {br300, 300}},
        {"19200", {br19200, 19200}},    {"38400", {br38400, 38400}},
        {"57600", {br57600, 57600}},    {"115200", {br115200, 115200}},
        {"230400", {brCustom, 230400}}, {"460800", {brCustom, 460800}},
        {"921600", {brCustom, 921600}}, {"14400", {brCustom, 14400}},
        {"28800", {brCustom, 28800}},   {"33600", {brCustom, 33600}},
        {"76800", {brCustom, 76800}},   {"9600 ", {br9600, 9600}},
        {"110", {br9600, 9600}},        {"", {br9600, 9600}},
        {"abc", {br9600, 9600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BaudChoiceFor(QString::fromLatin1(c.text)), c.choice);
    }
}

// Parts a format text does not name, or names in a form not taken, keep the earlier 7O2 values:
// "8X1" and "8n1" keep odd parity, "8" keeps odd parity and two stop bits, and "6N" keeps seven
// data bits while still setting no parity.
TEST(TessivoPortSettings, FormatTextsChangeOnlyWhatTheyName)
{
    struct Case {
        const char* baud;
        const char* format;
        TBaudRate rate;
        std::uint32_t value;
        TDataBits dataBits;
        TParity parity;
        TStopBits stopBits;
    };
    // Each case starts from 7O2 at 19200 (an earlier open), to see what stays.
    const Case cases[] = {
        {"9600", "8N1", br9600, 9600, db8, paNone, sb1},
        {"230400", "7E2", brCustom, 230400, db7, paEven, sb2},
        {"14400", "8E1", brCustom, 14400, db8, paEven, sb1},
        {"9600 ", "8X1", br9600, 9600, db8, paOdd, sb1},
        {"4800", "8", br4800, 4800, db8, paOdd, sb2},
        {"4800", "6N", br4800, 4800, db7, paNone, sb2},
        {"4800", "8n1", br4800, 4800, db8, paOdd, sb1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.baud) + "/" + c.format);
        TXComm comm;
        // The first call gives every case the same earlier state, 19200 and 7O2, so anything the
        // second call leaves untouched shows up as one of those values.
        ApplyPortTexts(comm, "19200", "7O2");
        ApplyPortTexts(comm, c.baud, c.format);
        EXPECT_EQ(comm.BaudRate(), c.rate);
        EXPECT_EQ(comm.BaudValue(), c.value);
        EXPECT_EQ(comm.DataControl().DataBits(), c.dataBits);
        EXPECT_EQ(comm.DataControl().Parity(), c.parity);
        EXPECT_EQ(comm.DataControl().StopBits(), c.stopBits);
    }
    TXComm comm;
    // An empty format text is refused outright, whether through ApplyPortTexts or through
    // FrameFormatFor alone.
    EXPECT_THROW(ApplyPortTexts(comm, "9600", ""), std::invalid_argument);
    EXPECT_THROW(FrameFormatFor(""), std::invalid_argument);
}

// The interval is minutes times 60000: 35791 gives 2147460000, just under 2147483647, the largest
// 32-bit signed int, while 35792 would give 2147520000 and is refused like zero, negatives, empty
// and non-numeric text.
TEST(CollectionPeriod, MinutesToMilliseconds)
{
    EXPECT_EQ(CollectionIntervalMs("5"), 300000);
    EXPECT_EQ(CollectionIntervalMs("1"), 60000);
    EXPECT_EQ(CollectionIntervalMs("35791"), 2147460000);
    for (const char* rejected : {"abc", "", "0", "-1", "35792", "2147483647"}) {
        SCOPED_TRACE(rejected);
        EXPECT_THROW(CollectionIntervalMs(QString::fromLatin1(rejected)), std::invalid_argument);
    }
}

} // namespace
} // namespace tessivo
