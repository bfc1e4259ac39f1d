// The port box texts: baud rates and frame formats as the component takes them.

#include "XComDrv.h"
#include "port_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PortSettings, BaudTableRows)
{
    struct Case {
        const char* text;
        TBaudRate rate;
        std::uint32_t value;
    };
    // Preset rates map to their own member; the listed other rates go through brCustom with the
    // number kept; anything else, including text padded with a space on either side, falls back to
    // br9600 with 9600.
    const Case cases[] = {
        {"300", br300, 300},
        {"9600", br9600, 9600},
        {"19200", br19200, 19200},
        {"57600", br57600, 57600},
        {"115200", br115200, 115200},
        // Rates without their own member, also where the component has one.
        {"14400", brCustom, 14400},
        {"28800", brCustom, 28800},
        {"33600", brCustom, 33600},
        {"76800", brCustom, 76800},
        {"921600", brCustom, 921600},
        // Anything else opens at 9600.
        {"56000", br9600, 9600},
        {"128000", br9600, 9600},
        {"256000", br9600, 9600},
        {"", br9600, 9600},
        {" 9600", br9600, 9600},
        {"115200 ", br9600, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TBaudChoice choice = BaudChoiceFor(QString::fromLatin1(c.text));
        EXPECT_EQ(choice.BaudRate, c.rate);
        EXPECT_EQ(choice.BaudValue, c.value);
    }
}

TEST(PortSettings, FormatRulesLeaveWhatTheTextDoesNotSay)
{
    struct Case {
        const char* text;
        TFrameFormat format;
    };
    // A format text is read as data bits, parity and stop bits; a field the text leaves out, or
    // gives in a form that is not matched (lower case "n"), stays nullopt, "9X3" gives an
    // all-empty format and a fourth character is ignored, so "8N15" reads as 8N1.
    const Case cases[] = {
        {"8N1", {db8, paNone, sb1}},         {"7O2", {db7, paOdd, sb2}},
        {"8E1", {db8, paEven, sb1}},         {"8", {db8, std::nullopt, std::nullopt}},
        {"7E", {db7, paEven, std::nullopt}}, {"9X3", {}},
        {"8n1", {db8, std::nullopt, sb1}},   {"8N15", {db8, paNone, sb1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FrameFormatFor(QString::fromLatin1(c.text)), c.format);
    }
    // A null QString must throw rather than give an empty format.
    EXPECT_THROW(FrameFormatFor(QString()), std::invalid_argument);
}

TEST(PortSettings, ApplyReplacesAnEarlierCustomRateAndKeepsUnsaidFormat)
{
    TXComm comm;
    // One comm object is reused across the calls, so each step shows both what a later
    // ApplyPortTexts overwrites and what it leaves from the one before.
    ApplyPortTexts(comm, QStringLiteral("14400"), QStringLiteral("7O2"));
    EXPECT_EQ(comm.BaudRate(), brCustom);
    EXPECT_EQ(comm.BaudValue(), 14400u);
    EXPECT_EQ(comm.DataControl().DataBits(), db7);
    EXPECT_EQ(comm.DataControl().Parity(), paOdd);
    EXPECT_EQ(comm.DataControl().StopBits(), sb2);

    // "8" changes the data bits only; an unknown rate goes back to 9600.
    ApplyPortTexts(comm, QStringLiteral("56000"), QStringLiteral("8"));
    EXPECT_EQ(comm.BaudRate(), br9600);
    EXPECT_EQ(comm.BaudValue(), 9600u);
    EXPECT_EQ(comm.DataControl().DataBits(), db8);
    EXPECT_EQ(comm.DataControl().Parity(), paOdd);
    EXPECT_EQ(comm.DataControl().StopBits(), sb2);

    // The same custom rate again after a preset.
    ApplyPortTexts(comm, QStringLiteral("115200"), QStringLiteral("8N1"));
    // A preset and then a custom rate: brCustom must come back and BaudValue must change to 28800,
    // not keep 115200.
    ApplyPortTexts(comm, QStringLiteral("28800"), QStringLiteral("8N1"));
    EXPECT_EQ(comm.BaudRate(), brCustom);
    EXPECT_EQ(comm.BaudValue(), 28800u);

    // An empty format text makes the whole call throw, as FrameFormatFor does.
    EXPECT_THROW(ApplyPortTexts(comm, QStringLiteral("9600"), QString()), std::invalid_argument);
}

} // namespace
