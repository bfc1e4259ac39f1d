// The command window's command objects and the hidden panels' logic: the
// socket create command's address, the socket lines, the timed-query checks
// and its settings block.

#include "core/command_object.h"
#include "core/hidden_panels.h"
#include "core/result_codes.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvane;

namespace {

TEST(EncodeIpAddress, Table)
{
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"127.0.0.1", "7F000001"},
        {"0.0.0.0", "00000000"},
        {"255.255.255.255", "FFFFFFFF"},
        {"192.168.1.10", "C0A8010A"},
        {" 10.0.0.1", "0A000001"}, // leading blanks, as the integer conversion allows
        {"127.0.0.256", ""},
        {"127.0.0", ""},
        {"127.0.0.1.5", ""}, // the fourth part "1.5" is not an integer
        {"127.0.0.-1", ""},
        {"127..0.1", ""},
        {"a.b.c.d", ""},
        {"", ""},
        {"1.2.3.", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeIpAddress(QString::fromUtf8(c.text)), Hex(c.bytes)) << c.text;
}

TEST(SocketResultLine, EachCodeOfEachCommand)
{
    EXPECT_EQ(SocketResultLine(TSocketOp::Create, rcAccepted), QStringLiteral("Socket创建成功"));
    EXPECT_EQ(SocketResultLine(TSocketOp::Create, rcBadReply),
              QStringLiteral("Socket创建失败，参数错误！"));
    EXPECT_EQ(SocketResultLine(TSocketOp::Connect, rcNoReply),
              QStringLiteral("TCP连接失败，设备无响应！"));
    EXPECT_EQ(SocketResultLine(TSocketOp::Disconnect, rcRefused), QStringLiteral("TCP断开失败"));
    EXPECT_EQ(SocketResultLine(TSocketOp::Close, rcChecksumError),
              QStringLiteral("Socket关闭失败，返回帧校验错误！"));
    EXPECT_TRUE(SocketResultLine(TSocketOp::Close, rcPortClosed).isEmpty());
}

TEST(SocketPortNumber, RangeAndConversion)
{
    EXPECT_EQ(SocketPortNumber(QStringLiteral("65000")), 65000);
    EXPECT_EQ(SocketPortNumber(QStringLiteral("0")), 0);
    EXPECT_THROW(SocketPortNumber(QStringLiteral("65536")), std::invalid_argument);
    EXPECT_THROW(SocketPortNumber(QStringLiteral("")), std::invalid_argument);
    EXPECT_THROW(SocketPortNumber(QStringLiteral("6x")), std::invalid_argument);
}

TEST(TimedQuery, ChecksInOrder)
{
    struct Case {
        bool enabled;
        const char* period;
        const char* command;
        bool hex;
        const char* error;
        int periodOut;
    } cases[] = {
        {true, "  ", "x", false, "设置失败:定时查询周期不能为空!", 0},
        {true, "6501", "", false, "设置失败:定时查询周期不能大于6500秒!", 0},
        {true, "6500", "AT", false, "", 6500},
        {true, "0", "AT", false, "设置失败:定时查询周期不为0!", 0},
        {true, "300", "  ", false, "设置失败:定时查询命令内容不能为空!", 0},
        {true, "2147483647", "AT", false, "设置失败:定时查询周期不能大于6500秒!", 0},
        {false, "", "", false, "", 0}, // not enabled: nothing is tested, the period is 0
        {false, "300", "AT", false, "", 0},
    };
    for (const Case& c : cases) {
        const TTimedQuerySettings s = CheckTimedQuery(
            {c.enabled, QString::fromUtf8(c.period), QString::fromUtf8(c.command), c.hex});
        EXPECT_EQ(s.Error, QString::fromUtf8(c.error)) << c.period;
        EXPECT_EQ(s.Period, c.periodOut) << c.period;
    }
    EXPECT_THROW(CheckTimedQuery({true, QStringLiteral("12a"), QStringLiteral("x"), false}),
                 std::invalid_argument);
}

TEST(TimedQuery, CommandBytesAndTheirLimit)
{
    // Hex mode: pairs through HexToInt, a last single digit dropped.
    EXPECT_EQ(CheckTimedQuery({true, "5", "4142F", true}).Command, Hex("4142"));
    // Text mode: GBK, two bytes a Chinese character.
    EXPECT_EQ(CheckTimedQuery({true, "5", QStringLiteral("查"), false}).Command, Hex("B2E9"));
    // 250 bytes fit; 251 (125 GBK characters and one letter) do not.
    EXPECT_TRUE(CheckTimedQuery({true, "5", QString(250, QChar('A')), false}).Error.isEmpty());
    const TTimedQuerySettings tooLong =
        CheckTimedQuery({true, "5", QString(125, QChar(0x67E5)) + "A", false});
    EXPECT_EQ(tooLong.Error, QStringLiteral("设置失败:定时查询命令内容不能超过250字节!"));
    EXPECT_TRUE(tooLong.Command.isEmpty());
}

TEST(TimedQuery, BlockLayout)
{
    const QByteArray block = ComposeTimedQueryBlock(true, 300, "AT");
    ASSERT_EQ(block.size(), 254);
    EXPECT_EQ(block.left(6), Hex("5A012C024154"));
    EXPECT_EQ(block.mid(6), QByteArray(248, char(0xFF)));

    const QByteArray off = ComposeTimedQueryBlock(false, 0, {});
    EXPECT_EQ(off.left(4), Hex("00000000"));
    EXPECT_EQ(off.mid(4), QByteArray(250, char(0xFF)));

    // The longest command fills the block; a longer one is cut, never overflows.
    const QByteArray full = ComposeTimedQueryBlock(true, 6500, QByteArray(250, 'x'));
    EXPECT_EQ(full.size(), 254);
    EXPECT_EQ(quint8(full[3]), 250);
    EXPECT_EQ(ComposeTimedQueryBlock(true, 1, QByteArray(600, 'x')).size(), 254);
}

TEST(TimedQuery, LogLines)
{
    EXPECT_EQ(TimedQueryStateLine(false, 0),
              QStringLiteral("设置定时查询参数  状态:不启用,  查询周期0秒"));
    EXPECT_EQ(TimedQueryStateLine(true, 300),
              QStringLiteral("设置定时查询参数  状态:启用,  查询周期300秒"));
    EXPECT_EQ(TimedQueryCommandLine({true, "1", "4142", true}, "AB"),
              QStringLiteral("定时查询命令内容:[HEX:4142]AB"));
    EXPECT_EQ(TimedQueryCommandLine({true, "1", "AT+CSQ?", false}, "AT+CSQ?"),
              QStringLiteral("定时查询命令内容:AT+CSQ?"));
}

TEST(CommandObject, TypesAndMembers)
{
    TCommandParse p = ParseCommandObject(R"({"TYPE":"PACKET","CMD":"E023","DATA":""})");
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Command.Type, TCommandType::Packet);
    EXPECT_EQ(PacketCommandWord(p.Command), 0xE023);
    EXPECT_TRUE(PacketData(p.Command).isEmpty());

    // Two digits: the low byte counts as 0.
    p = ParseCommandObject(R"({"TYPE":"PACKET","CMD":"E0"})");
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(PacketCommandWord(p.Command), 0xE000);

    // Seven digits give three bytes; a blank counts as the digit 0 at its fixed place.
    p = ParseCommandObject(R"({"TYPE":"PACKET","CMD":"7031","DATA":"0102030"})");
    EXPECT_EQ(PacketData(p.Command), Hex("010203"));
    p = ParseCommandObject(R"({"TYPE":"PACKET","CMD":"7031","DATA":"01 02"})");
    EXPECT_EQ(PacketData(p.Command), Hex("0100"));

    p = ParseCommandObject(R"({"TYPE":"HEX","DATA":"0103"})");
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Command.Type, TCommandType::Hex);
    EXPECT_EQ(p.Command.Data, QStringLiteral("0103"));
    p = ParseCommandObject(R"({"TYPE":"ASCII","CMD":"AT+VER?"})");
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Command.Type, TCommandType::Ascii);
    EXPECT_EQ(p.Command.Cmd, QStringLiteral("AT+VER?"));
}

TEST(CommandObject, WhatNamesNoCommand)
{
    // Not an object, and a type the window does not know (compared exactly).
    for (const char* text : {"", "AT+VER?", "[1,2]", "{\"TYPE\":\"packet\"}", "{\"CMD\":\"E023\"}",
                             "{\"TYPE\":\"PACKET\"} x"}) {
        const TCommandParse p = ParseCommandObject(QString::fromUtf8(text));
        EXPECT_FALSE(p.Ok) << text;
        EXPECT_FALSE(p.Error.isEmpty()) << text;
    }
    EXPECT_EQ(ParseCommandObject(R"({"TYPE":"FRAME"})").Error,
              QStringLiteral("未知的命令类型：FRAME"));
}

TEST(CommandObject, DigitsThatAreNotHexAreRefusedWhereTheyWouldBeSent)
{
    const auto refusal = [](const char* member, const char* c) {
        return QStringLiteral("命令数据错误：") + QLatin1String(member) +
               QStringLiteral("含有非十六进制字符“") + QString::fromUtf8(c) +
               QStringLiteral("”，命令未发送");
    };
    const struct {
        const char* json;
        QString error; // empty: accepted
    } cases[] = {
        {R"({"TYPE":"HEX","DATA":"01G3"})", refusal("DATA", "G")},
        {R"({"TYPE":"HEX","DATA":"0x01"})", refusal("DATA", "x")},
        {R"({"TYPE":"HEX","DATA":"01０2"})", refusal("DATA", "０")}, // a full-width digit
        {R"({"TYPE":"PACKET","CMD":"70Z1","DATA":""})", refusal("CMD", "Z")},
        {R"({"TYPE":"PACKET","CMD":"7031","DATA":"01-2"})", refusal("DATA", "-")},
        {R"({"TYPE":"PACKET","CMD":"7O31","DATA":"0G"})", refusal("CMD", "O")}, // CMD first
        // What is not converted is not looked at: CMD after its fourth
        // character, DATA's last single character, CMD of "HEX", DATA of "ASCII".
        {R"({"TYPE":"PACKET","CMD":"7031 word","DATA":"0102G"})", {}},
        {R"({"TYPE":"HEX","CMD":"xyz","DATA":"aBcD"})", {}},
        {R"({"TYPE":"ASCII","CMD":"AT+VER?","DATA":"zz"})", {}},
        // A blank counts as the digit 0, as always.
        {R"({"TYPE":"PACKET","CMD":"E0  ","DATA":"01 02"})", {}},
    };
    for (const auto& c : cases) {
        const TCommandParse p = ParseCommandObject(QString::fromUtf8(c.json));
        EXPECT_EQ(p.Ok, c.error.isEmpty()) << c.json;
        EXPECT_EQ(p.Error, c.error) << c.json;
    }
}

} // namespace
