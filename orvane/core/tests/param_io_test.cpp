#include "core/DeviceFrame.h"
#include "core/HexText.h"
#include "core/ScriptEngine.h"
#include "core/param_io.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace orvane;

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The records walked, as (number, value hex) pairs.
std::vector<std::pair<quint16, QByteArray>> Walk(const QByteArray& records, qsizetype stopAfter = -1)
{
    std::vector<std::pair<quint16, QByteArray>> seen;
    WalkParamRecords(records, [&](const TParamRecord& r) {
        seen.emplace_back(r.Number, r.Value.toByteArray().toHex().toUpper());
        return stopAfter < 0 || qsizetype(seen.size()) < stopAfter;
    });
    return seen;
}

// QJSEngine needs an application object; one for the whole binary (it may
// already exist when another suite made it first).
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "orvane_core_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace

TEST(ReadRequest, WordAndExpectedReplyByteFollowTheChannel)
{
    EXPECT_EQ(ReadRequestWord(1, u"7020"), 0x7000);
    EXPECT_EQ(ReadRequestWord(3, u""), 0x7000);
    EXPECT_EQ(ReadRequestWord(0, u"7020"), 0x7020);
    EXPECT_EQ(ReadRequestWord(-1, u"7020xyz"), 0x7020);
    EXPECT_EQ(ReadRequestWord(0, u"7"), 0x0700); // a missing pair counts as 0
    EXPECT_EQ(ReadReplyByte(1, u"7021"), 0xF0);
    EXPECT_EQ(ReadReplyByte(0, u"7021"), 0x70);
    EXPECT_EQ(ReadReplyByte(-1, u"A5"), 0x00); // "A5" is the word 0x00A5
}

TEST(ReadRequest, FrameOfTwoNumbersIsByteExact)
{
    const TFrame frame = BuildFrameBytes(u"", ReadRequestWord(1, u""), Hex("00300041"));
    EXPECT_EQ(frame.Bytes, Hex("AA550008700000300041" "00E9"));
}

TEST(ReadReply, Checks)
{
    const QByteArray good = Hex("AA550014F0000006003041424344000600" "41C0A80101" "03F5");
    struct Case {
        const char* name;
        QByteArray reply;
        quint8 expected;
        TReadReplyStatus status;
        QByteArray records; // hex
    };
    const Case cases[] = {
        {"good", good, 0xF0, TReadReplyStatus::Ok, "0006003041424344000600" "41C0A80101"},
        {"low byte of the word free", Hex("AA550004F07A016E"), 0xF0, TReadReplyStatus::Ok, ""},
        {"noise before", Hex("0102AA") + good, 0xF0, TReadReplyStatus::Ok,
         "0006003041424344000600" "41C0A80101"},
        {"empty", {}, 0xF0, TReadReplyStatus::NoReply, ""},
        {"no header", Hex("0102030405060708"), 0xF0, TReadReplyStatus::BadHeader, ""},
        {"lone AA", Hex("AA"), 0xF0, TReadReplyStatus::BadHeader, ""},
        {"too short for a word", Hex("AA550004"), 0xF0, TReadReplyStatus::BadWord, ""},
        {"other word", good, 0x70, TReadReplyStatus::BadWord, ""},
        {"bad checksum", good.left(good.size() - 1) + '\x00', 0xF0, TReadReplyStatus::BadChecksum,
         ""},
        {"trailing byte", good + '\x00', 0xF0, TReadReplyStatus::BadChecksum, ""},
        // L claims 0x20 bytes: the records run to the end, checksum bytes included.
        {"L beyond the reply", Hex("AA550020F000000400300102" "0147"), 0xF0,
         TReadReplyStatus::Ok, "0004003001020147"},
        {"L of 4 or less", Hex("AA550003F000" "00F3"), 0xF0, TReadReplyStatus::Ok, ""},
    };
    for (const Case& c : cases) {
        const TReadReply r = CheckReadReply(c.reply, c.expected);
        EXPECT_EQ(int(r.Status), int(c.status)) << c.name;
        EXPECT_EQ(r.Records.toHex().toUpper(), c.records) << c.name;
    }
}

TEST(ReadReply, FailureTexts)
{
    EXPECT_EQ(ReadFailureText(TReadReplyStatus::NoReply), QStringLiteral("[参数读取失败，设备无响应！]"));
    EXPECT_EQ(ReadFailureText(TReadReplyStatus::BadHeader),
              QStringLiteral("[参数读取失败，返回数据包头非法！]"));
    EXPECT_EQ(ReadFailureText(TReadReplyStatus::BadWord),
              QStringLiteral("[参数读取失败，返回数据包命令字非法！]"));
    EXPECT_EQ(ReadFailureText(TReadReplyStatus::BadChecksum),
              QStringLiteral("[参数读取失败，返回数据包校验错！]"));
    EXPECT_TRUE(ReadFailureText(TReadReplyStatus::Ok).isEmpty());
}

TEST(ParamRecords, WalkCases)
{
    using Seen = std::vector<std::pair<quint16, QByteArray>>;
    EXPECT_EQ(Walk(Hex("0006003041424344000600" "41C0A80101")),
              (Seen{{0x0030, "41424344"}, {0x0041, "C0A80101"}}));
    EXPECT_EQ(Walk(Hex("")), Seen{});
    EXPECT_EQ(Walk(Hex("000600")), Seen{}); // fewer than four bytes
    // RLEN of 2 or less: no value; a record still takes at least four bytes.
    EXPECT_EQ(Walk(Hex("00020030" "00000031" "00010032")),
              (Seen{{0x0030, ""}, {0x0031, ""}, {0x0032, ""}}));
    // RLEN beyond the end: the value runs to the end, the walk stops.
    EXPECT_EQ(Walk(Hex("FFFF00410102")), (Seen{{0x0041, "0102"}}));
    // A remainder too short for a record is dropped.
    EXPECT_EQ(Walk(Hex("0003004401" "0102")), (Seen{{0x0044, "01"}}));
    // A repeated number is handed on twice, in order.
    EXPECT_EQ(Walk(Hex("0003004301" "0003004302")), (Seen{{0x0043, "01"}, {0x0043, "02"}}));
    // show returning false ends the walk.
    EXPECT_EQ(Walk(Hex("0003004301" "0003004302"), 1), (Seen{{0x0043, "01"}}));
}

TEST(ParamRecords, KeysAndHexColumn)
{
    EXPECT_EQ(ParamKey(0x0041), QStringLiteral("0041"));
    EXPECT_EQ(ParamKey(0xABCD), QStringLiteral("ABCD"));
    EXPECT_EQ(HexColumnText(Hex("c0a8")), QStringLiteral("HEX:C0A8"));
    EXPECT_EQ(HexColumnText({}), QStringLiteral("HEX:"));
}

TEST(ParamDisplay, ValueLists)
{
    ASSERT_TRUE(IsValueList(u"[[\"关\"],[\"00\"]]"));
    EXPECT_FALSE(IsValueList(u"[ [\"关\"],[\"00\"]]"));
    const auto list = ParseValueList(u"[['关','开','也开'], ['00','01','01']] // on/off");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(LabelForHex(*list, u"HEX:00"), QStringLiteral("关"));
    EXPECT_EQ(LabelForHex(*list, u"HEX:01"), QStringLiteral("也开")); // the last match wins
    EXPECT_FALSE(LabelForHex(*list, u"HEX:02").has_value());
    // Lower-case values never match the upper-case HEX column.
    const auto lower = ParseValueList(u"[[\"a\"],[\"0a\"]]");
    ASSERT_TRUE(lower.has_value());
    EXPECT_FALSE(LabelForHex(*lower, u"HEX:0A").has_value());
    // Labels beyond the values count only where both have an element.
    const auto uneven = ParseValueList(u"[[\"a\",\"b\"],[\"00\"]]");
    ASSERT_TRUE(uneven.has_value());
    EXPECT_EQ(uneven->Labels.size(), 1);
    EXPECT_FALSE(ParseValueList(u"[[\"a\"]]").has_value());
    EXPECT_FALSE(ParseValueList(u"[[\"a\"],\"00\"]").has_value());
    EXPECT_FALSE(ParseValueList(u"[[\"a\"],[\"00\"]").has_value());
}

TEST(ParamDisplay, FloatDisplay)
{
    EXPECT_EQ(FloatDisplay(Hex("42F6E666")), QStringLiteral("123.450"));
    EXPECT_EQ(FloatDisplay(Hex("4120")), QStringLiteral("10.000"));
    EXPECT_EQ(FloatDisplay(Hex("42F6E666FF")), QStringLiteral("123.450"));
    EXPECT_EQ(FloatDisplay({}), QStringLiteral("0.000"));
}

TEST(ParamDisplay, ShownTextsAndFailures)
{
    EnsureApp();
    TScriptEngine engine;
    engine.Eval(QStringLiteral("function Twice() { return parseInt(hexinput, 16) * 2; }"));
    struct Case {
        const char* name;
        QByteArray value;
        QString onList, onGet;
        QString hex, shown;
        bool endWalk;
    };
    const QString onOff = QStringLiteral("[[\"关\",\"开\"],[\"00\",\"01\"]]");
    const Case cases[] = {
        {"label", Hex("01"), onOff, {}, "HEX:01", QStringLiteral("开"), false},
        {"no label: emptied", Hex("07"), onOff, {}, "HEX:07", {}, false},
        {"bad list ends the walk", Hex("01"), "[[\"a\"],", {}, "HEX:01", {}, true},
        {"GetFloat", Hex("42F6E666"), {}, "GetFloat()", "HEX:42F6E666", "123.450", false},
        {"GetStr in GBK", Hex("C4E3BAC3"), {}, "GetStr()", "HEX:C4E3BAC3", QStringLiteral("你好"),
         false},
        {"snippet", Hex("0015"), "Length=4", "Twice()", "HEX:0015", "42", false},
        {"failing snippet: emptied", Hex("01"), {}, "NoSuchFunction()", "HEX:01", {}, false},
        {"empty snippet", Hex("01"), {}, {}, "HEX:01", {}, false},
    };
    for (const Case& c : cases) {
        const TParamDisplay d = DisplayParamValue(engine, c.value, c.onList, c.onGet);
        EXPECT_EQ(d.HexColumn, c.hex) << c.name;
        EXPECT_EQ(d.ValueColumn, c.shown) << c.name;
        EXPECT_EQ(d.EndWalk, c.endWalk) << c.name;
    }
    EXPECT_EQ(engine.Eval(QStringLiteral("hexinput")), QStringLiteral("01"));
}

TEST(SetCommand, WordDataAndFrame)
{
    const TSetCommand c = SetCommandOf(u"0041", u"HEX:C0A80101");
    EXPECT_EQ(c.Word, 0x0041);
    EXPECT_EQ(BuildFrameBytes(u"", c.Word, c.Data).Bytes, Hex("AA55000800" "41C0A8010101B3"));
    EXPECT_TRUE(SetCommandOf(u"0042", u"HEX:").Data.isEmpty());
    EXPECT_EQ(SetCommandOf(u"0042", u"HEX:13881").Data, Hex("1388")); // odd digit dropped
    EXPECT_EQ(SetCommandOf(u"12345", u"HEX:01").Word, 0x2345);        // kept to 16 bits
    EXPECT_EQ(SetCommandOf(u"00a1", u"HEX:01").Word, 0x00A1);
}

TEST(SetCommand, TextsAndLogLine)
{
    EXPECT_EQ(SetResultText(0), QStringLiteral("[参数设置成功]"));
    EXPECT_EQ(SetResultText(-1), QStringLiteral("[参数设置失败]"));
    EXPECT_EQ(SetResultText(-2), QStringLiteral("[参数设置失败，设备无响应！]"));
    EXPECT_EQ(SetResultText(-3), QStringLiteral("[参数设置失败，输入了非法内容！]"));
    EXPECT_TRUE(SetResultText(-4).isEmpty());
    EXPECT_FALSE(SetResultText(rcValueTooLong).isEmpty());
    EXPECT_EQ(SetLogLine(u"心跳", u"60"), QStringLiteral("设置参数：心跳=60"));
    EXPECT_EQ(SetLogLine(u"心跳", u""), QStringLiteral("设置参数：心跳=(空)"));
}
