// The main window's logic without a window: the port tables, result texts,
// the transparent test's bytes and lines, the frame log mask, the socket
// reply check and the settings.

#include "IntText.h"
#include "PortTexts.h"
#include "XComDrv.h"
#include "core/DeviceFrame.h"
#include "core/HexText.h"
#include "core/result_texts.h"
#include "core/settings.h"
#include "core/transparent_lines.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvane {
namespace {

// Builds bytes from ints; values above 127 go in through char, so 0xAA stays the byte AA.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// Checks rows of each kind in the rate table, and that any text not matched exactly, padding
// included, gives br9600 at 9600.
TEST(PortSettings, BaudTableRows)
{
    struct Case {
        const char* text;
        TBaudRate rate;
        std::uint32_t value;
    };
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
    // SCOPED_TRACE puts the row's text in any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TBaudChoice choice = BaudChoiceFor(QString::fromLatin1(c.text));
        EXPECT_EQ(choice.BaudRate, c.rate);
        EXPECT_EQ(choice.BaudValue, c.value);
    }
}

// Each field the text leaves unset stays nullopt: lowercase n gives no parity, "9X3" sets nothing,
// and the fourth character of "8N15" is never read.
TEST(PortSettings, FormatRulesLeaveWhatTheTextDoesNotSay)
{
    struct Case {
        const char* text;
        TFrameFormat format;
    };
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
    // Empty text throws instead of giving an empty format.
    EXPECT_THROW(FrameFormatFor(QString()), std::invalid_argument);
}

// One component goes through several calls, so each check also sees what the earlier calls left.
TEST(PortSettings, ApplyReplacesAnEarlierCustomRateAndKeepsUnsaidFormat)
{
    TXComm comm;
    ApplyPortTexts(comm, QStringLiteral("14400"), QStringLiteral("7O2"));
    // A custom rate sets both brCustom and the value, and "7O2" sets all three format fields.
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
    // 28800 after 115200 must land on brCustom with its value and not stay at the preset.
    ApplyPortTexts(comm, QStringLiteral("28800"), QStringLiteral("8N1"));
    EXPECT_EQ(comm.BaudRate(), brCustom);
    EXPECT_EQ(comm.BaudValue(), 28800u);

    // An empty format text throws out of ApplyPortTexts too.
    EXPECT_THROW(ApplyPortTexts(comm, QStringLiteral("9600"), QString()), std::invalid_argument);
}

// Some operations and codes have their own wording. Codes with none, here for Reset, give an empty
// text, as do the DTU status values 6, 255 and -5.
TEST(ResultTexts, CodesWithoutTextAndTheRestoreDefaultsWording)
{
    EXPECT_EQ(ResultText(TResultOp::RestoreDefaults, -3),
              QStringLiteral("[参数设置失败，非法的返回串！]"));
    EXPECT_EQ(ResultText(TResultOp::RestoreDefaults, -4),
              QStringLiteral("[参数设置失败，返回帧校验错误！]"));
    EXPECT_EQ(ResultText(TResultOp::SetClock, -3),
              QStringLiteral("[设备时钟设置失败，参数错误！]"));
    for (int code : {1, 21, -5, -6, 255}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(ResultText(TResultOp::Reset, code).isEmpty());
    }
    for (int value : {6, 255, -5})
        EXPECT_TRUE(DtuStatusLine(value).isEmpty()) << value;
    // A known state gives a line with the number and its wording; -2 gives the no-response line
    // instead of a state.
    EXPECT_EQ(DtuStatusLine(4), QStringLiteral("DTU状态=4,在线状态，未登录到数据中心"));
    EXPECT_EQ(DtuStatusLine(-2), QStringLiteral("DTU状态读取失败，设备无响应！"));
}

// A state entry gives the number before its dash, and the number alone gives none. The clock text
// is zero-padded to a fixed 19 characters.
TEST(ResultTexts, StateEntriesAndClockText)
{
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("00-睡眠状态")), 0);
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("02-待机状态")), 2);
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("05-GPRS状态")), 5);
    EXPECT_FALSE(DtuStateForEntry(QStringLiteral("05")).has_value());

    const QString text = ClockText(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_EQ(text, QStringLiteral("2024-05-06 07:08:09"));
    EXPECT_EQ(text.size(), 19);
}

TEST(TransparentLines, InputBytes)
{
    // Lines joined with CR LF, Chinese as GBK.
    EXPECT_EQ(InputTextBytes(QStringLiteral("A\nB")), QByteArray("A\r\nB"));
    EXPECT_EQ(InputTextBytes(QStringLiteral("串")), QByteArray("\xB4\xAE"));

    struct Case {
        const char* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"4 1 4", Bytes({0x41})},                // blanks go, the odd last digit is dropped
        {"4", {}},                               // a single digit sends nothing
        {"41 42", Bytes({0x41, 0x42})},          //
        {"0a0B", Bytes({0x0A, 0x0B})},           // either letter case
        {"00ff", Bytes({0x00, 0xFF})},           // NUL is a byte like any other
        {"AB\r\nCD", Bytes({0xAB, 0x00, 0xCD})}, // only blanks are removed: CR LF is a pair
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The input goes in as bytes, the form in which Button8Click passes it on after
        // InputTextBytes.
        EXPECT_EQ(HexInputBytes(QByteArray(c.text)), c.bytes);
    }
}

// Integer text converts with its sign; any other text throws std::invalid_argument, whose message
// quotes the text and is checked here word for word.
TEST(TransparentLines, RepeatCount)
{
    EXPECT_EQ(StrToInt(QStringLiteral("10")), 10);
    EXPECT_EQ(StrToInt(QStringLiteral("0")), 0);
    EXPECT_EQ(StrToInt(QStringLiteral("-3")), -3);
    // Empty text, trailing letters, letters alone and a decimal point are all refused.
    for (const char* text : {"", "1x", "x", "1.5"}) {
        SCOPED_TRACE(text);
        try {
            StrToInt(QString::fromLatin1(text));
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// The send line holds the time, an optional hex dump in braces, the text, and the count text in
// brackets.
TEST(TransparentLines, LogLinesAndCounters)
{
    const QByteArray ab("AB");
    EXPECT_EQ(SendLogLine(QStringLiteral("9:05:07"), ab, true, QStringLiteral("10")),
              QStringLiteral("9:05:07 发送数据：{41 42 }AB[10次]"));
    EXPECT_EQ(SendLogLine(QStringLiteral("9:05:07"), ab, false, QStringLiteral("1")),
              QStringLiteral("9:05:07 发送数据：AB[1次]"));

    // The receive line shows NUL as 0x01 in the text, 00 in the dump; the send
    // line keeps it.
    const QByteArray withNul("A\0B", 3);
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:07"), withNul, true),
              QStringLiteral("9:05:07 收到数据：{41 00 42 }A\x01"
                             "B"));
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:07"), withNul, false),
              QStringLiteral("9:05:07 收到数据：A\x01"
                             "B"));
    EXPECT_EQ(SendLogLine(QStringLiteral("1:02:03"), withNul, false, QStringLiteral("1")),
              QStringLiteral("1:02:03 发送数据：A") + QChar(0) + QStringLiteral("B[1次]"));
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("1:02:03"), QByteArray("\xB4\xAE"), false),
              QStringLiteral("1:02:03 收到数据：串"));

    // The received count comes first and the sent count second, the order in which Timer1Timer
    // passes them.
    EXPECT_EQ(CounterText(3, 20), QStringLiteral("收：3字节，发:20字节"));
}

TEST(TransparentLines, ATrailingLeadByteShowsAsTheReplacementCharacter)
{
    // Each log line decodes its own block alone, so a lead byte cut off at the end of a block
    // shows as U+FFFD.
    const QString bad(QChar::ReplacementCharacter);
    // B4 begins a two-byte character (B4 AE is 串) but ends the block.
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:07"), QByteArray("A\xB4"), false),
              QStringLiteral("9:05:07 收到数据：A") + bad);
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:07"), QByteArray("A\xB4"), true),
              QStringLiteral("9:05:07 收到数据：{41 B4 }A") + bad);
    // The next block's first byte never joins it: alone it is another lead byte.
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:08"), QByteArray("\xAE"), false),
              QStringLiteral("9:05:08 收到数据：") + bad);
    EXPECT_EQ(ReceiveLogLine(QStringLiteral("9:05:08"), QByteArray("\xB4\xAE\xB4"), false),
              QStringLiteral("9:05:08 收到数据：串") + bad);
    // Hex input can send such a byte too.
    EXPECT_EQ(SendLogLine(QStringLiteral("9:05:09"), QByteArray("\xB4"), true, QStringLiteral("1")),
              QStringLiteral("9:05:09 发送数据：{B4 }") + bad + QStringLiteral("[1次]"));
}

// Hex digits in either case and backspace pass; every other key tested, blank and CR included, is
// refused.
TEST(TransparentLines, HexKeyFilterAndCaption)
{
    for (QChar c : QStringLiteral("0123456789abcdefABCDEF\b"))
        EXPECT_TRUE(HexKeyAllowed(c)) << int(c.unicode());
    for (QChar c : QStringLiteral("gGxZ -\r:串"))
        EXPECT_FALSE(HexKeyAllowed(c)) << int(c.unicode());
    EXPECT_EQ(InputGroupCaption(true), QStringLiteral("文字输入窗口[HEX模式]"));
    EXPECT_EQ(InputGroupCaption(false), QStringLiteral("文字输入窗口(文本模式)"));
}

// MaskedLogHex(frame, start, count) writes each byte as two hex digits and a blank, with ** for
// the count bytes from start; a count of 0 masks nothing.
TEST(FrameLog, MasksTheSecretBytesOnly)
{
    const QByteArray frame = Bytes({0xAA, 0x55, 0x00, 0x06, 0xE0, 0x22, 0x01, 0x41, 0x42, 0x0C});
    EXPECT_EQ(MaskedLogHex(frame, 7, 2), QStringLiteral("AA 55 00 06 E0 22 01 ** ** 0C "));
    EXPECT_EQ(MaskedLogHex(frame, 0, 0), QStringLiteral("AA 55 00 06 E0 22 01 41 42 0C "));
    // A span beyond the end masks what it covers and reads nothing more.
    EXPECT_EQ(MaskedLogHex(frame.left(8), 7, 13), QStringLiteral("AA 55 00 06 E0 22 01 ** "));
}

TEST(SocketReply, ChecksInOrderWithinTheReply)
{
    // AA 55, L = 7, A2, socket 00 01, data 41 42, checksum over 00 07 A2 00 01 41 42.
    const QByteArray good =
        Bytes({0xAA, 0x55, 0x00, 0x07, 0xA2, 0x00, 0x01, 0x41, 0x42, 0x01, 0x2D});
    // badSum differs from good only in its last checksum byte, and wrongWord only in its command
    // word.
    QByteArray badSum = good;
    badSum[10] = char(0x2E);
    QByteArray wrongWord = good;
    wrongWord[4] = char(0xA3);
    struct Case {
        const char* name;
        QByteArray reply;
        QByteArray data;
        QString text;
    };
    // "stray byte" moves AA 55 off offset 0; "header only" has four bytes, so it fails at the
    // command word; "shorter than L" has 9 of the 11 bytes that L asks for.
    const Case cases[] = {
        {"good", good, Bytes({0x00, 0x01, 0x41, 0x42}), {}},
        {"empty", {}, {}, QStringLiteral("[数据读取失败，设备无响应！]")},
        {"stray byte",
         Bytes({0x00}) + good,
         {},
         QStringLiteral("[数据读取失败，返回数据包头非法！]")},
        {"wrong word", wrongWord, {}, QStringLiteral("[数据读取失败，返回数据包命令字非法！]")},
        {"header only", good.left(4), {}, QStringLiteral("[数据读取失败，返回数据包命令字非法！]")},
        {"bad checksum", badSum, {}, QStringLiteral("[数据读取失败，返回数据包校验错！]")},
        {"shorter than L", good.left(9), {}, QStringLiteral("[数据读取失败，返回数据包校验错！]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exactly sized heap copy, so a read beyond the end shows under ASan.
        std::unique_ptr<char[]> copy(new char[std::size_t(c.reply.size()) + 1]);
        std::copy(c.reply.begin(), c.reply.end(), copy.get());
        const TSocketReply r = CheckSocketReply(QByteArrayView(copy.get(), c.reply.size()));
        EXPECT_EQ(r.Data, c.data);
        EXPECT_EQ(r.FailText, c.text);
    }
}

TEST(Settings, SecretsMustHaveTheirForm)
{
    // Test mode moves the standard locations under a test folder, which the .qttest check below
    // relies on.
    QStandardPaths::setTestModeEnabled(true);
    {
        // Each inner scope ends its settings object before the getters read, so the removals and
        // writes are done by then.
        auto s = settings::Open();
        s->remove(QLatin1String(settings::TcpLoginKey));
        s->remove(QLatin1String(settings::ModeAccessCodeKey));
    }
    // With no stored value, both getters give nullopt.
    EXPECT_FALSE(settings::TcpLogin().has_value());
    EXPECT_FALSE(settings::ModeAccessCode().has_value());
    // The file lies under the test-mode config location, never the user's.
    EXPECT_TRUE(settings::FilePath().contains(QStringLiteral(".qttest")));

    struct Case {
        const char* login;
        bool loginOk;
        const char* code;
        bool codeOk;
    };
    // The rows accept six digits and thirteen capital letters, and refuse each value that is one
    // longer, one shorter or has another character.
    const Case cases[] = {
        {"123456", true, "ABCDEFGHIJKLM", true},     {"12345", false, "ABCDEFGHIJKL", false},
        {"1234567", false, "ABCDEFGHIJKLMN", false}, {"12345a", false, "ABCDEFGHIJKLm", false},
        {" 23456", false, "ABCDEFGHIJK1M", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        {
            auto s = settings::Open();
            s->setValue(QLatin1String(settings::TcpLoginKey), QString::fromLatin1(c.login));
            s->setValue(QLatin1String(settings::ModeAccessCodeKey), QString::fromLatin1(c.code));
        }
        // Each row writes both values, so a refused value cannot be hidden by a good one left from
        // an earlier row.
        EXPECT_EQ(settings::TcpLogin().has_value(), c.loginOk);
        EXPECT_EQ(settings::ModeAccessCode().has_value(), c.codeOk);
        // The value comes back as the stored bytes.
        if (c.loginOk) {
            EXPECT_EQ(*settings::TcpLogin(), QByteArray(c.login));
        }
        if (c.codeOk) {
            EXPECT_EQ(*settings::ModeAccessCode(), QByteArray(c.code));
        }
    }

    // The line names the section, the key and the file path, and holds no login value.
    const QString line = settings::NotConfiguredText(settings::TcpLoginKey, QStringLiteral("X"));
    EXPECT_TRUE(line.contains(QStringLiteral("[Maintenance]")));
    EXPECT_TRUE(line.contains(QStringLiteral("TcpLogin")));
    EXPECT_TRUE(line.contains(settings::FilePath()));
    EXPECT_FALSE(line.contains(QStringLiteral("123456")));
}

} // namespace
} // namespace orvane
