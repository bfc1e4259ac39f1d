// Replies decoded: the transmitter record by reply length, the radio header,
// non-finite values, the current-value lines, and no read beyond a reply.

#include "core/reply_decoding.h"
#include "tests/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tessivo {
namespace {

// Fixed timestamp; each record starts with it in square brackets, as the expected texts below
// show.
const QString kWhen = QStringLiteral("2024/5/6 09:05:07");

// A Modbus reply: address, function 3, byte count, the data bytes and two
// arbitrary CRC bytes (the decoding ignores them).
std::string Reply(int address, std::initializer_list<int> dataBytes)
{
    // The count byte is the number of data bytes, so a reply is five bytes plus that many: four
    // data bytes give 9, ten give 15 and eighteen give 23.
    std::string r = Bytes({address, 0x03, static_cast<int>(dataBytes.size())});
    for (int b : dataBytes)
        r += static_cast<char>(b);
    return r + Bytes({0x5A, 0xA5});
}

// Values are big-endian floats printed with two decimals in a five-wide field, so 41 20 00 00 is
// 10.00 and 42 F6 E9 79, about 123.456, is 123.46. Only replies of exactly 15 or 23 bytes add the
// extras: 01 68 is 360, shown as 3.60V, and 00 17 is CSQ 23. In the alarm word bit 0 gives the
// pressure alarm and bit 1 the low battery alarm, and the high byte of FF 02 adds nothing.
TEST(TransmitterRecord, ItemsByReplyLength)
{
    const QString base = QStringLiteral("[2024/5/6 09:05:07] 01号变送器  液位/压力数值=");
    const std::string fifteen = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x03});
    const std::string twentyThree = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x00,
                                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    const struct {
        const char* name;
        std::string reply;
        QString record;
    } cases[] = {
        {"value only", Reply(1, {0x41, 0x20, 0, 0}), base + "10.00"},
        {"narrow value", Reply(1, {0x3F, 0xC0, 0, 0}), base + " 1.50"},
        {"wide value", Reply(1, {0x42, 0xF6, 0xE9, 0x79}), base + "123.46"},
        {"negative value", Reply(1, {0xC1, 0x20, 0, 0}), base + "-10.00"},
        {"15 bytes, both alarms", fifteen,
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 压力报警！ 电池电压低报警！"},
        {"15 bytes, low battery", Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0xFF, 0x02}),
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 电池电压低报警！"},
        {"15 bytes, pressure alarm, big CSQ",
         Reply(1, {0x41, 0x20, 0, 0, 0x27, 0x10, 0x01, 0x00, 0x00, 0x01}),
         base + "10.00 电池电压=100.00V 信号质量CSQ=256 压力报警！"},
        {"23 bytes", twentyThree,
         base + "10.00 电池电压= 3.60V 信号质量CSQ=23 云ID:11 22 33 44 55 66 77 88 "},
        {"24 bytes", twentyThree + '\x01', base + "10.00"},
        {"17 bytes", fifteen + "\x01\x02", base + "10.00"},
        {"address 0", Reply(0, {0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 00号变送器  液位/压力数值=10.00")},
        {"address 255", Reply(255, {0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 255号变送器  液位/压力数值=10.00")},
        {"7 bytes, no CRC", Bytes({7, 3, 4, 0x41, 0x20, 0, 0}),
         QStringLiteral("[2024/5/6 09:05:07] 07号变送器  液位/压力数值=10.00")},
    };
    // Addresses print with at least two digits (0 as 00, 255 as 255), and seven bytes, the three
    // header bytes plus the float, are enough even with no CRC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> record = TransmitterRecord(c.reply, kWhen);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->toStdString(), c.record.toStdString());
    }
}

TEST(TransmitterRecord, RadioHeaderIsDroppedAndShortRepliesGiveNoRecord)
{
    const std::string reply = Reply(1, {0x41, 0x20, 0, 0, 0x01, 0x68, 0x00, 0x17, 0x00, 0x00, 0x11,
                                        0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // A radio header is AA 55 and nine more bytes, eleven in all; a reply starting AA 55 but
    // shorter than that is cut to nothing, while a lone AA or the reversed pair 55 AA is left as
    // it is.
    const std::string header = Bytes({0xAA, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(StripRadioHeader(header + reply), reply);
    EXPECT_EQ(StripRadioHeader(reply), reply);
    EXPECT_EQ(StripRadioHeader(Bytes({0xAA, 0x55, 1})), "");
    EXPECT_EQ(StripRadioHeader(Bytes({0xAA})), Bytes({0xAA}));
    EXPECT_EQ(StripRadioHeader(Bytes({0x55, 0xAA, 1})), Bytes({0x55, 0xAA, 1}));
    EXPECT_EQ(TransmitterRecord(StripRadioHeader(header + reply), kWhen),
              TransmitterRecord(reply, kWhen));

    // Empty, one byte and six bytes all fall short of the seven-byte minimum.
    for (const std::string& shortReply :
         {std::string(), Bytes({1}), Bytes({1, 3, 4, 0x41, 0x20, 0})}) {
        SCOPED_TRACE(shortReply.size());
        EXPECT_FALSE(TransmitterRecord(shortReply, kWhen).has_value());
    }
}

TEST(TransmitterRecord, NonFiniteValues)
{
    // NaN prints as nan in the same five-wide field whatever its sign, infinity keeps its sign,
    // and 7F C0 00 00 taken from a reply decodes as NaN.
    EXPECT_EQ(ValueText(std::numeric_limits<float>::quiet_NaN()), "  nan");
    EXPECT_EQ(ValueText(-std::numeric_limits<float>::quiet_NaN()), "  nan");
    EXPECT_EQ(ValueText(std::numeric_limits<float>::infinity()), "  inf");
    EXPECT_EQ(ValueText(-std::numeric_limits<float>::infinity()), " -inf");
    EXPECT_TRUE(TransmitterRecord(Reply(1, {0x7F, 0xC0, 0, 0}), kWhen)->endsWith("=  nan"));
    // The largest float has 39 digits before the point.
    EXPECT_EQ(ValueText(std::numeric_limits<float>::max()).size(), 39 + 3);
}

// Each word is read unsigned, divided by 500 and printed without trailing zeros: 01 F4 is 500,
// giving 1; FF FF is 65535, giving 131.07; 00 01 gives 0.002. Words start after address, function
// and count, so line k reads bytes 2k+1 and 2k+2, and a line whose bytes are missing keeps only
// its label and full-width colon.
TEST(CurrentValueLines, WordsDividedBy500AndShortReplies)
{
    const std::string full = Reply(1, {0x01, 0xF4, 0x03, 0xE8, 0x00, 0x01, 0xFF, 0xFF, 0x02, 0xEE,
                                       0x00, 0x00, 0x12, 0x34, 0x00, 0x05});
    ASSERT_EQ(full.size(), 21u);
    EXPECT_EQ(CurrentValueLines(full), QStringList({"I1：1", "I2：2", "I3：0.002", "I4：131.07",
                                                    "I5：1.5", "I6：0", "I7：9.32", "I8：0.01"}));
    // 19 bytes is the shortest reply that carries all eight.
    EXPECT_EQ(CurrentValueLines(full.substr(0, 19)), CurrentValueLines(full));
    // Line k needs bytes 2k+1 and 2k+2: 10 bytes carry lines 1 to 3.
    EXPECT_EQ(CurrentValueLines(full.substr(0, 10)),
              QStringList({"I1：1", "I2：2", "I3：0.002", "I4：", "I5：", "I6：", "I7：", "I8："}));
    // With no bytes at all, all eight labels still appear, each with nothing after the colon.
    EXPECT_EQ(CurrentValueLines(""),
              QStringList({"I1：", "I2：", "I3：", "I4：", "I5：", "I6：", "I7：", "I8："}));
}

// Every length from 0 to 40, random bytes (half of them behind AA 55), each in a
// heap block of exactly its size so that the sanitizer sees any read beyond it.
TEST(ReplyDecoding, NeverReadsBeyondAReply)
{
    // A fixed seed keeps the random bytes, and so any failure, the same on every run.
    std::mt19937 random(20240506);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "length " << length << " round " << round);
            auto block = std::make_unique<char[]>(length);
            for (std::size_t i = 0; i < length; ++i)
                block[i] = static_cast<char>(byte(random));
            // Odd rounds of at least two bytes get the radio header's first two bytes, so
            // StripRadioHeader must remove up to eleven of them.
            if (round % 2 == 1 && length >= 2) {
                block[0] = static_cast<char>(0xAA);
                block[1] = static_cast<char>(0x55);
            }
            const std::string_view data(block.get(), length);
            const std::string_view reply = StripRadioHeader(data);
            const bool header = round % 2 == 1 && length >= 2;
            EXPECT_EQ(reply.size(), header ? length - std::min<std::size_t>(length, 11) : length);

            const std::optional<QString> record = TransmitterRecord(reply, kWhen);
            // A record appears exactly when the stripped reply has at least seven bytes, whatever
            // those bytes are.
            EXPECT_EQ(record.has_value(), reply.size() >= 7);
            if (record) {
                // The address is the first byte read unsigned, so values above 127 must print as
                // 128 to 255 rather than as negatives.
                const QString address =
                    QString::asprintf("] %.2d号变送器 ", static_cast<std::uint8_t>(reply[0]));
                EXPECT_TRUE(record->startsWith('[' + kWhen + address));
                const bool extra = reply.size() == 15 || reply.size() == 23;
                EXPECT_EQ(record->contains(QStringLiteral(" 电池电压=")), extra);
                EXPECT_EQ(record->contains(QStringLiteral(" 信号质量CSQ=")), extra);
                EXPECT_EQ(record->contains(QStringLiteral(" 云ID:")), reply.size() == 23);
            }
            // Current values are decoded from the unstripped bytes; the label with its colon is
            // three characters, so a longer line means both of line k's bytes, up to index 2k+2,
            // lay inside the block.
            const QStringList lines = CurrentValueLines(data);
            ASSERT_EQ(lines.size(), 8);
            for (int k = 1; k <= 8; ++k)
                EXPECT_EQ(lines[k - 1].size() > 3, 2u * k + 2 < length) << "line " << k;
        }
    }
}

} // namespace
} // namespace tessivo
