/*
 * Checks CheckParamReply, which finds a reply frame in received bytes and reports a status and the
 * record bytes. It also checks WalkParamRecords, which hands each record's number and value to a
 * callback until the callback returns false. The reply checks run in order: any bytes at all, the
 * AA 55 header, the command byte after the length, then the checksum in the last two bytes
 * received. Records start after the word and an optional prefix and span the frame length less
 * four, cut at the end of the data. Each record is a two-byte RLEN, a two-byte number and RLEN - 2
 * value bytes.
 */
#include "core/param_records.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

namespace {

// Appends the checksum: the 16-bit sum of every byte from offset 2.
QByteArray WithSum(QByteArray frame)
{
    quint16 sum = 0;
    for (qsizetype i = 2; i < frame.size(); ++i)
        sum = quint16(sum + quint8(frame[i]));
    // The sum is appended high byte first, the order in which the frames carry their checksum.
    frame.append(char(sum >> 8)).append(char(sum & 0xFF));
    return frame;
}

// "0030=41424344 0041=" style list of what the walk hands over.
std::string Walked(QByteArrayView records, int stopAfter = -1)
{
    std::string out;
    int left = stopAfter;
    WalkParamRecords(records, [&](quint16 number, QByteArrayView value) {
        if (!out.empty())
            out += ' ';
        // Numbers print as four upper-case hex digits and values as upper-case hex, so a case can
        // be compared as one string.
        out += QByteArray::number(number, 16).rightJustified(4, '0').toUpper().toStdString() + "=" +
               value.toByteArray().toHex().toUpper().toStdString();
        // left is decremented once per record, and returning false stops the walk. The default -1
        // never reaches zero, so every record is walked.
        return --left != 0;
    });
    return out;
}

TEST(ParamRecords, ReplyChecksInOrder)
{
    // L = 0x14 = 20 covers the word F0 00, 16 record bytes and the checksum 03F5. The records are
    // therefore bytes 6 to 21.
    const QByteArray good =
        Hex("AA 55 00 14 F0 00 00 06 00 30 41 42 43 44 00 06 00 41 C0 A8 01 01 03 F5");
    struct Case {
        const char* Name;
        QByteArray Reply;
        ParamReplyStatus Status;
        const char* Records; // hex, Ok only
    };
    // With L too large the records run to the end of the data, so the checksum bytes 01C7 also
    // appear as record bytes while the checksum itself still matches.
    const Case cases[] = {
        {"example on channel 1", good, ParamReplyStatus::Ok, "0006003041424344 00060041C0A80101"},
        {"noise before the header", Hex("00 FF AA") + good, ParamReplyStatus::Ok,
         "0006003041424344 00060041C0A80101"},
        {"low byte of the word is free", WithSum(Hex("AA 55 00 04 F0 37")), ParamReplyStatus::Ok,
         ""},
        {"nothing", QByteArray(), ParamReplyStatus::NoReply, ""},
        {"no header", Hex("AA 56 00 04 F0 00 00 F4"), ParamReplyStatus::BadHeader, ""},
        {"lone AA at the end", Hex("01 02 AA"), ParamReplyStatus::BadHeader, ""},
        {"four bytes", Hex("AA 55 00 04"), ParamReplyStatus::BadCommand, ""},
        {"wrong word", WithSum(Hex("AA 55 00 04 70 00")), ParamReplyStatus::BadCommand, ""},
        {"bad checksum", good.first(good.size() - 1) + '\xF6', ParamReplyStatus::BadChecksum, ""},
        {"trailing byte", good + '\x00', ParamReplyStatus::BadChecksum, ""},
        {"second frame behind", good + good, ParamReplyStatus::BadChecksum, ""},
        // L claims 0x20 bytes: the records run to the end, checksum included.
        {"L larger than what came", WithSum(Hex("AA 55 00 20 F0 00 00 04 00 30 41 42")),
         ParamReplyStatus::Ok, "0004003041 42 01C7"},
        {"L of 4: no records", WithSum(Hex("AA 55 00 04 F0 00 00 04 00 30 41 42")),
         ParamReplyStatus::Ok, ""},
        {"L below 4: no records", WithSum(Hex("AA 55 00 01 F0 00 00 04 00 30 41 42")),
         ParamReplyStatus::Ok, ""},
        {"five bytes", Hex("AA 55 F0 00 F0"), ParamReplyStatus::Ok, ""},
    };
    // Noise before AA 55 is skipped, and only the high byte of the word is compared with 0xF0. The
    // checksum is the last two bytes received, so a trailing byte or a second frame breaks it. In
    // the five-byte case the only summed byte is the F0 at offset 2, and the last two bytes 00 F0
    // hold that sum, with offset 4 serving as both command byte and checksum low byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ParamReply reply = CheckParamReply(c.Reply, 0xF0);
        EXPECT_EQ(int(reply.Status), int(c.Status));
        EXPECT_EQ(reply.Records, Hex(c.Records));
    }
}

TEST(ParamRecords, PrefixLengthMovesTheRecords)
{
    const QByteArray reply = WithSum(Hex("AA 55 00 0C F0 00 BB CC 00 04 00 30 41 42"));
    // L = 0x0C leaves eight bytes after the word. A prefix of 2 skips BB CC, a prefix of 0 keeps
    // them, and a prefix longer than the records leaves none.
    EXPECT_EQ(CheckParamReply(reply, 0xF0, 2).Records, Hex("0004003041 42"));
    EXPECT_EQ(CheckParamReply(reply, 0xF0, 0).Records, Hex("BBCC0004 0030 4142"));
    EXPECT_EQ(CheckParamReply(reply, 0xF0, 100).Records, QByteArray());
}

TEST(ParamRecords, WalkAlwaysMovesOnAndStaysInside)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0006003041424344 00060041C0A80101", "0030=41424344 0041=C0A80101"},
        {"", ""},
        {"000200", ""},                           // fewer than four bytes
        {"00020031 00020032", "0031= 0032="},     // empty values
        {"00000031 00000032", "0031= 0000=0032"}, // RLEN 0 moves on by two bytes only
        {"00010031 AABB", "0031="},               // RLEN 1: three bytes, then too few left
        {"0000003100", "0031="},
        {"FFFF0030 4142", "0030=4142"}, // value cut at the end
        {"00060030 41", "0030=41"},
        {"00040030 4142 00040030 4344", "0030=4142 0030=4344"}, // repeated number: both handed
    };
    // RLEN counts the number and the value, so each record moves the walk on by RLEN + 2 bytes.
    // RLEN 0 moves two bytes and makes the number 0031 the next RLEN. RLEN 1 moves three bytes and
    // leaves 31 AA BB, too few for another record. A repeated number is handed over each time.
    for (const auto& [records, walked] : cases) {
        SCOPED_TRACE(records);
        EXPECT_EQ(Walked(Hex(records)), walked);
    }
    // The callback returns false after the second record, so the third is never handed over.
    EXPECT_EQ(Walked(Hex("00040030 4142 00040031 4344 00040032 4546"), 2), "0030=4142 0031=4344");
}

} // namespace
