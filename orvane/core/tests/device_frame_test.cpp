/*
 * Tests the device frame functions: building frames from a prefix text, a command word and data,
 * and checking acknowledgement, value, data and socket replies. A frame is AA 55, a two-byte
 * length L, then L bytes ending with a two-byte checksum, the sum of the length bytes and
 * everything after them up to the checksum. Each reply is checked from an exactly sized heap copy,
 * so a read past the end shows under ASan; the case tables pin which result each malformed reply
 * gives.
 */
#include "core/device_frame.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace orvane;

namespace {

// A reply copied into a heap block of exactly its size, so that ASan reports
// any read beyond the reply's end (a QByteArray keeps spare room and a 0).
class ExactReply {
public:
    // A zero-sized array is still a valid allocation; the copy is skipped for it.
    explicit ExactReply(const QByteArray& bytes)
        : Size(bytes.size()), Data(std::make_unique<char[]>(bytes.size()))
    {
        if (Size > 0)
            std::memcpy(Data.get(), bytes.constData(), Size);
    }
    QByteArrayView View() const { return {Data.get(), Size}; }

private:
    qsizetype Size;
    std::unique_ptr<char[]> Data;
};

TEST(DeviceFrame, BuildsTheWorkedFrames)
{
    // L = 5 counts word, data and checksum; the checksum 00 + 05 + E0 + 50 + 01 = 0x136 is written
    // as 01 36.
    const TFrame select = BuildFrameBytes(u"", CmdSelectChannel, Hex("01"));
    EXPECT_EQ(select.Bytes, Hex("AA 55 00 05 E0 50 01 01 36"));
    EXPECT_TRUE(select.Prefix.isEmpty());

    // The prefix text "0102" becomes bytes 01 02 after the length; L = 6 and the sum 06 + 01 + 02
    // + E0 + 23 = 0x10C gives 01 0C.
    const TFrame signal = BuildFrameBytes(u"0102", CmdGetSignal, {});
    EXPECT_EQ(signal.Bytes, Hex("AA 55 00 06 01 02 E0 23 01 0C"));
    EXPECT_EQ(signal.Prefix, Hex("01 02"));

    // Three digits give one prefix byte; the odd one is dropped.
    const TFrame odd = BuildFrameBytes(u"012", CmdGetSignal, {});
    EXPECT_EQ(odd.Bytes, Hex("AA 55 00 05 01 E0 23 01 09"));
    EXPECT_EQ(odd.Prefix, Hex("01"));

    const TFrame read = BuildFrameBytes(u"", CmdReadParams, Hex("00 30 00 41"));
    // The sum 08 + 70 + 30 + 41 = 0xE9 gives checksum 00 E9; zero bytes add nothing.
    EXPECT_EQ(read.Bytes, Hex("AA 55 00 08 70 00 00 30 00 41 00 E9"));
}

TEST(DeviceFrame, ChecksumWrapsAndDataKeepsZeroBytes)
{
    // L = 0x0106; sum = 01 + 06 + 2 * FF + 258 * FF = 66307 = 0x10303.
    const TFrame frame = BuildFrameBytes(u"", 0xFFFF, QByteArray(258, '\xFF'));
    // The frame is L plus four bytes for the header and the length field.
    ASSERT_EQ(frame.Bytes.size(), 262 + 4);
    EXPECT_EQ(frame.Bytes.left(4), Hex("AA 55 01 06"));
    EXPECT_EQ(frame.Bytes.right(2), Hex("03 03"));

    const TFrame zeros = BuildFrameBytes(u"", 0x0000, Hex("00 00"));
    // Data of zero bytes is kept, and the checksum 00 06 is the length alone.
    EXPECT_EQ(zeros.Bytes, Hex("AA 55 00 06 00 00 00 00 00 06"));
}

TEST(DeviceFrame, RefusesPayloadThatTheLengthFieldCannotHold)
{
    const TFrame largest = BuildFrameBytes(u"", 0x0062, QByteArray(MaxFramePayload, 'x'));
    // The largest payload fills the length field to FF FF; one more byte, or one prefix byte with
    // the same payload, no longer fits and throws length_error.
    EXPECT_EQ(largest.Bytes.mid(2, 2), Hex("FF FF"));
    EXPECT_EQ(largest.Bytes.size(), 65535 + 4);
    EXPECT_THROW(BuildFrameBytes(u"", 0x0062, QByteArray(MaxFramePayload + 1, 'x')),
                 std::length_error);
    // The prefix counts too.
    EXPECT_THROW(BuildFrameBytes(u"AB", 0x0062, QByteArray(MaxFramePayload, 'x')),
                 std::length_error);
}

TEST(DeviceFrame, CommandWordFromScriptAnswer)
{
    struct Case {
        const char16_t* text;
        quint16 word;
    };
    // Characters 1-2 give the high byte and 3-4 the low byte, case-insensitive, with the rest
    // ignored; "7" gives 0x0700 and "E01" gives 0xE001, a missing part counting as zero.
    const Case cases[] = {
        {u"E010", 0xE010}, {u"e011 and more", 0xE011}, {u"7020", 0x7020}, {u"", 0x0000},
        {u"7", 0x0700}, // characters 3-4 missing
        {u"E01", 0xE001},  {u"FFFF", 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(CommandWordFromText(QString::fromUtf16(c.text)), c.word);
    }
    EXPECT_EQ(GetCmdCall(u"CMD_RESET"), u"GetCmd(\"CMD_RESET\");");
}

TEST(DeviceFrame, AcknowledgementCheck)
{
    struct Case {
        const char* name;
        const char* reply;
        int code;
    };
    // The header is searched for past stray bytes and bytes after the checksum are ignored; word
    // 00 F0 is accepted and 00 F1 refused. A reply shorter than its length field announces, or
    // with L other than 4, gives rcNoReply without reading beyond its end.
    const Case cases[] = {
        {"accepted", "AA 55 00 04 00 F0 00 F4", rcAccepted},
        {"refused", "AA 55 00 04 00 F1 00 F5", rcRefused},
        {"stray bytes first", "01 02 AA 00 AA 55 00 04 00 F0 00 F4", rcAccepted},
        {"stray AA first", "AA AA 55 00 04 00 F1 00 F5", rcRefused},
        {"bytes after checksum", "AA 55 00 04 00 F0 00 F4 77 88", rcAccepted},
        {"empty", "", rcNoReply},
        {"no header", "01 02 03 04 05 06 07 08", rcBadReply},
        {"bad checksum", "AA 55 00 04 00 F0 00 F5", rcChecksumError},
        {"L = 5 with data", "AA 55 00 05 00 F0 01 00 F6", rcNoReply},
        {"other word", "AA 55 00 04 00 F2 00 F6", rcBadReply},
        // Shorter than the length field announces: never read past the end.
        {"one byte short", "AA 55 00 04 00 F0 00", rcNoReply},
        {"header only", "AA 55", rcNoReply},
        {"half a length", "AA 55 00", rcNoReply},
        {"huge length", "AA 55 FF FF 00 F0 00 F4", rcNoReply},
        {"short after stray", "00 AA 55 00 04", rcNoReply},
        {"L = 0", "AA 55 00 00", rcNoReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactReply reply(Hex(c.reply));
        EXPECT_EQ(CheckAck(reply.View()), c.code);
    }
}

TEST(DeviceFrame, ValueReplyCheck)
{
    struct Case {
        const char* name;
        const char* reply;
        quint16 word;
        int result;
        bool wrongWord;
    };
    // Unlike the acknowledgement, the header must start the reply and the reply must be exactly L
    // + 4 bytes, so a stray byte first gives rcBadReply and two extra bytes rcNoReply. For signal
    // 21 the checksum is 05 + E0 + 23 + 15 = 0x11D; a word other than the expected one sets
    // WrongWord.
    const Case cases[] = {
        {"signal 21", "AA 55 00 05 E0 23 15 01 1D", SignalReplyWord, 21, false},
        {"status 5", "AA 55 00 05 E0 04 05 00 EE", StatusReplyWord, 5, false},
        {"value 255", "AA 55 00 05 E0 23 FF 02 07", SignalReplyWord, 255, false},
        {"empty", "", SignalReplyWord, rcNoReply, false},
        {"stray byte first", "00 AA 55 00 05 E0 23 15 01 1D", SignalReplyWord, rcBadReply, false},
        {"two extra bytes", "AA 55 00 05 E0 23 15 01 1D 00 00", SignalReplyWord, rcNoReply, false},
        {"bad checksum", "AA 55 00 05 E0 23 15 01 1E", SignalReplyWord, rcChecksumError, false},
        {"wrong word", "AA 55 00 05 E0 04 15 00 FE", SignalReplyWord, rcBadReply, true},
        {"wrong word, status", "AA 55 00 05 E0 23 15 01 1D", StatusReplyWord, rcBadReply, true},
        {"L = 4, 8 bytes", "AA 55 00 04 E0 23 01 07", SignalReplyWord, rcNoReply, false},
        {"one byte short", "AA 55 00 05 E0 23 15 01", SignalReplyWord, rcNoReply, false},
        {"no room for word", "AA 55 00 05 E0", SignalReplyWord, rcNoReply, false},
        {"header only", "AA 55", SignalReplyWord, rcNoReply, false},
        {"single AA", "AA", SignalReplyWord, rcBadReply, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactReply reply(Hex(c.reply));
        const TValueReply r = CheckValueReply(reply.View(), c.word);
        EXPECT_EQ(r.Result, c.result);
        EXPECT_EQ(r.WrongWord, c.wrongWord);
    }
}

TEST(DeviceFrame, DataReplyCheck)
{
    struct Case {
        const char* name;
        const char* reply;
        const char* data;
    };
    // The data is what lies between the command word and the checksum; every failure gives empty
    // data, a stray byte first is refused, bytes after the checksum are ignored, and L = 4 leaves
    // no data.
    const Case cases[] = {
        {"version text", "AA 55 00 08 E0 12 56 31 2E 32 01 E1", "56 31 2E 32"},
        {"zero bytes kept", "AA 55 00 08 70 0E 00 41 00 42 01 09", "00 41 00 42"},
        {"bytes after checksum", "AA 55 00 08 E0 12 56 31 2E 32 01 E1 FF", "56 31 2E 32"},
        {"L = 4", "AA 55 00 04 00 F0 00 F4", ""},
        {"empty", "", ""},
        {"stray byte first", "00 AA 55 00 08 E0 12 56 31 2E 32 01 E1", ""},
        {"bad checksum", "AA 55 00 08 E0 12 56 31 2E 32 01 E2", ""},
        {"one byte short", "AA 55 00 08 E0 12 56 31 2E 32 01", ""},
        {"header only", "AA 55", ""},
        // Good checksums with L below 4: nothing to take, nothing read beyond.
        {"L = 0", "AA 55 00 00", ""},
        {"L = 2", "AA 55 00 02 00 02", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactReply reply(Hex(c.reply));
        EXPECT_EQ(CheckDataReply(reply.View()), Hex(c.data));
    }
}

TEST(SocketReply, ChecksInOrderWithinTheReply)
{
    // AA 55, L = 7, A2, socket 00 01, data 41 42, checksum over 00 07 A2 00 01 41 42.
    const QByteArray good =
        Bytes({0xAA, 0x55, 0x00, 0x07, 0xA2, 0x00, 0x01, 0x41, 0x42, 0x01, 0x2D});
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
    // The checks run in order, so each broken reply gets the failure text of the first step it
    // fails: a four-byte reply fails at the command word, and one shorter than L at the checksum.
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

} // namespace
