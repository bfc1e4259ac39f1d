/*
 * Checks the steps of reading and writing parameters over a device frame. Covered are the request
 * word and reply byte chosen by channel, byte-exact frames, the failure text of each reply status,
 * key and HEX: column strings, showing a value through its list or snippet, the set command built
 * from a row, and tracking changed keys by list. A frame is AA 55, a two-byte length counting
 * word, data and checksum, then the word, the data, and a 16-bit sum of every byte from the length
 * on.
 */
#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/param_io.h"
#include "core/script_engine.h"
#include "script_engine_fixture.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(ReadRequest, WordAndExpectedReplyByteFollowTheChannel)
{
    // Channels 1 and 3 use the fixed word 0x7000 whatever the text says. Channels 0 and -1 read
    // the word from the first four hex digits of the text and ignore what follows.
    EXPECT_EQ(ReadRequestWord(1, u"7020"), 0x7000);
    EXPECT_EQ(ReadRequestWord(3, u""), 0x7000);
    EXPECT_EQ(ReadRequestWord(0, u"7020"), 0x7020);
    EXPECT_EQ(ReadRequestWord(-1, u"7020xyz"), 0x7020);
    EXPECT_EQ(ReadRequestWord(0, u"7"), 0x0700); // a missing pair counts as 0
    // The expected reply byte is 0xF0 on channel 1. On channel 0 it is the high byte of the text's
    // word, so 7021 gives 0x70.
    EXPECT_EQ(ReadReplyByte(1, u"7021"), 0xF0);
    EXPECT_EQ(ReadReplyByte(0, u"7021"), 0x70);
    EXPECT_EQ(ReadReplyByte(-1, u"A5"), 0x00); // "A5" is the word 0x00A5
}

TEST(ReadRequest, FrameOfTwoNumbersIsByteExact)
{
    // Word 0x7000 and data 00300041 give length 0008 (two word bytes, four data bytes and two
    // checksum bytes). The checksum is 00E9, from 08 + 70 + 30 + 41 = 0xE9, since the zero bytes
    // add nothing.
    const TFrame frame = BuildFrameBytes(u"", ReadRequestWord(1, u""), Hex("00300041"));
    EXPECT_EQ(frame.Bytes, Hex("AA550008700000300041"
                               "00E9"));
}

TEST(ReadReply, FailureTexts)
{
    // Each non-Ok status has its own message: no reply from the device, an illegal header, an
    // illegal command word, or a checksum error. Ok has no message.
    EXPECT_EQ(ReadFailureText(ParamReplyStatus::NoReply),
              QStringLiteral("[参数读取失败，设备无响应！]"));
    EXPECT_EQ(ReadFailureText(ParamReplyStatus::BadHeader),
              QStringLiteral("[参数读取失败，返回数据包头非法！]"));
    EXPECT_EQ(ReadFailureText(ParamReplyStatus::BadCommand),
              QStringLiteral("[参数读取失败，返回数据包命令字非法！]"));
    EXPECT_EQ(ReadFailureText(ParamReplyStatus::BadChecksum),
              QStringLiteral("[参数读取失败，返回数据包校验错！]"));
    EXPECT_TRUE(ReadFailureText(ParamReplyStatus::Ok).isEmpty());
}

TEST(ParamRecords, KeysAndHexColumn)
{
    // Keys are four upper-case hex digits. The hex column is HEX: followed by upper-case digits,
    // and only the prefix for an empty value.
    EXPECT_EQ(ParamKey(0x0041), QStringLiteral("0041"));
    EXPECT_EQ(ParamKey(0xABCD), QStringLiteral("ABCD"));
    EXPECT_EQ(HexColumnText(Hex("c0a8")), QStringLiteral("HEX:C0A8"));
    EXPECT_EQ(HexColumnText({}), QStringLiteral("HEX:"));
}

TEST(ParamDisplay, ShownTextsAndFailures)
{
    // QJSEngine needs a Qt application object, which is made once for the binary. Twice stays in
    // the engine's global scope for the snippet case below.
    EnsureCoreApp();
    TScriptEngine engine;
    engine.Eval(QStringLiteral("function Twice() { return parseInt(hexinput, 16) * 2; }"));
    struct Case {
        const char* name;
        QByteArray value;
        QString onList, onGet;
        QString hex, shown;
        bool endWalk;
    };
    // Two labels share the value 01, so the last matching label is shown. The trailing // comment
    // is accepted.
    const QString onOff = QStringLiteral("[['关','开','也开'],['00','01','01']] // on/off");
    const Case cases[] = {
        {"last label of the value", Hex("01"), onOff, {}, "HEX:01", QStringLiteral("也开"), false},
        {"lower-case values never match", Hex("0A"), "[[\"a\"],[\"0a\"]]", {}, "HEX:0A", {}, false},
        {"no label: emptied", Hex("07"), onOff, {}, "HEX:07", {}, false},
        {"bad list ends the walk", Hex("01"), "[[\"a\"],", {}, "HEX:01", {}, true},
        {"GetFloat", Hex("42F6E666"), {}, "GetFloat()", "HEX:42F6E666", "123.450", false},
        {"GetStr in GBK",
         Hex("C4E3BAC3"),
         {},
         "GetStr()",
         "HEX:C4E3BAC3",
         QStringLiteral("你好"),
         false},
        {"snippet", Hex("0015"), "Length=4", "Twice()", "HEX:0015", "42", false},
        {"failing snippet: emptied", Hex("01"), {}, "NoSuchFunction()", "HEX:01", {}, false},
        {"empty snippet", Hex("01"), {}, {}, "HEX:01", {}, false},
    };
    // A list match is exact and case sensitive against the hex column, and a list that does not
    // parse sets EndWalk. A failing or empty snippet only empties the shown text instead of
    // raising. Length=4 is not a list, so the value goes to the snippet: 0015 is 21, doubled to
    // 42.
    for (const Case& c : cases) {
        const TParamDisplay d = DisplayParamValue(engine, c.value, c.onList, c.onGet);
        EXPECT_EQ(d.HexColumn, c.hex) << c.name;
        EXPECT_EQ(d.ValueColumn, c.shown) << c.name;
        EXPECT_EQ(d.EndWalk, c.endWalk) << c.name;
    }
    // The engine keeps the last hexinput it was given, here 01 from the last rows. Showing a row
    // therefore changes engine state that later snippets can see.
    EXPECT_EQ(engine.Eval(QStringLiteral("hexinput")), QStringLiteral("01"));
}

TEST(SetCommand, WordDataAndFrame)
{
    // Key 0041 becomes the word and the digits after HEX: become the data. The frame checksum 01B3
    // is the sum 08 + 41 + C0 + A8 + 01 + 01 = 0x1B3.
    const TSetCommand c = SetCommandOf(u"0041", u"HEX:C0A80101");
    EXPECT_EQ(c.Word, 0x0041);
    EXPECT_EQ(BuildFrameBytes(u"", c.Word, c.Data).Bytes, Hex("AA55000800"
                                                              "41C0A8010101B3"));
    EXPECT_TRUE(SetCommandOf(u"0042", u"HEX:").Data.isEmpty());
    EXPECT_EQ(SetCommandOf(u"0042", u"HEX:13881").Data, Hex("1388")); // odd digit dropped
    EXPECT_EQ(SetCommandOf(u"12345", u"HEX:01").Word, 0x2345);        // kept to 16 bits
    // Lower-case key digits parse too.
    EXPECT_EQ(SetCommandOf(u"00a1", u"HEX:01").Word, 0x00A1);
}

TEST(SetCommand, TextsAndLogLine)
{
    // Codes 0 to -3 have fixed texts and -4 has none, while rcValueTooLong has a text of its own.
    EXPECT_EQ(SetResultText(0), QStringLiteral("[参数设置成功]"));
    EXPECT_EQ(SetResultText(-1), QStringLiteral("[参数设置失败]"));
    EXPECT_EQ(SetResultText(-2), QStringLiteral("[参数设置失败，设备无响应！]"));
    EXPECT_EQ(SetResultText(-3), QStringLiteral("[参数设置失败，输入了非法内容！]"));
    EXPECT_TRUE(SetResultText(-4).isEmpty());
    EXPECT_FALSE(SetResultText(rcValueTooLong).isEmpty());
    // An empty value is logged as (空) instead of nothing after the equals sign.
    EXPECT_EQ(SetLogLine(u"心跳", u"60"), QStringLiteral("设置参数：心跳=60"));
    EXPECT_EQ(SetLogLine(u"心跳", u""), QStringLiteral("设置参数：心跳=(空)"));
}

TEST(SetCommand, WrittenChangesLeaveTheSetListByList)
{
    QStringList changed;
    ParamChangeOrigins origins;
    MarkParamChange(changed, origins, u"0041"_qs, ParamList::Main);
    MarkParamChange(changed, origins, u"0042"_qs, ParamList::Main);
    // Marking 0042 from the second list gives one entry with two origins.
    MarkParamChange(changed, origins, u"0042"_qs, ParamList::Ex);
    MarkParamChange(changed, origins, u"0101"_qs, ParamList::Ex);
    MarkParamChange(changed, origins, u"0044"_qs, ParamList::Main); // after the pass began
    // Forgetting the keys written from the main list does four things. It removes 0041 outright,
    // drops only the main origin of 0042, leaves 0101 because it came from the other list, and
    // keeps 0044 because it was not in the written set. The remaining entries keep their order.
    ForgetWrittenChanges(changed, origins, {u"0041"_qs, u"0042"_qs, u"0101"_qs}, ParamList::Main);
    EXPECT_EQ(changed, (QStringList{u"0042"_qs, u"0101"_qs, u"0044"_qs}));
    EXPECT_FALSE(ChangedInList(changed, origins, u"0042"_qs, ParamList::Main));
    EXPECT_TRUE(ChangedInList(changed, origins, u"0042"_qs, ParamList::Ex));
    EXPECT_TRUE(ChangedInList(changed, origins, u"0044"_qs, ParamList::Main));
}
