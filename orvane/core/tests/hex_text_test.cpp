#include "core/hex_text.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <utility>

using namespace orvane;

namespace {

TEST(HexText, ByteToHexWritesTwoUpperCaseDigits)
{
    EXPECT_EQ(ByteToHex(0), u"00");
    EXPECT_EQ(ByteToHex(255), u"FF");
    EXPECT_EQ(ByteToHex(10), u"0A");
    EXPECT_EQ(ByteToHex(0xB7), u"B7");
}

TEST(HexText, StrToHexAndLogFormCoverEveryByte)
{
    EXPECT_EQ(StrToHex(Bytes({0xAA, 0x55, 0x00})), u"AA5500");
    EXPECT_EQ(StrToHex(QByteArray()), u"");
    // A 0 byte inside the string is a byte like any other.
    EXPECT_EQ(StrToHex(Bytes({0x00, 0x00, 0x80})), u"000080");
    EXPECT_EQ(BytesToLogHex(Bytes({0xAA, 0x55, 0x00, 0x0E})), u"AA 55 00 0E ");
    EXPECT_EQ(BytesToLogHex(QByteArray()), u"");
}

TEST(HexText, DigitValueAtTheEdgesOfTheRanges)
{
    const std::pair<char16_t, int> cases[] = {
        {u'0', 0},  {u'9', 9},  {u'A', 10}, {u'F', 15},      {u'a', 10},
        {u'f', 15}, {u'/', -1}, {u':', -1}, {u'@', -1},      {u'G', -1},
        {u'`', -1}, {u'g', -1}, {u' ', -1}, {u'\uFF10', -1}, {u'\uFF21', -1},
    };
    for (const auto& [c, value] : cases) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(HexDigitValue(QChar(c)), value);
    }
}

TEST(HexText, HexToIntTable)
{
    struct Case {
        const char16_t* text;
        qint32 value;
    };
    const Case cases[] = {
        {u"", 0},
        {u"00F0", 240},
        {u"1A", 26},
        {u"7000", 28672},
        {u"e050", 57424}, // lower case counts as upper case
        {u" 5", 5},       // a blank is the digit 0
        {u"5 ", 80},
        {u"FFFFFFFF", -1},          // 32-bit arithmetic
        {u"123456789", 0x23456789}, // a ninth digit wraps around
        {u"G1", 1},                 // not a hex digit: counts as 0
        {u"1\u4E2D", 16},           // non-ASCII characters too
        {u"\uFF21", 0},             // full-width A is no hex digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(HexToInt(QString::fromUtf16(c.text)), c.value);
    }
}

TEST(HexText, WordToBytesIsHighByteFirst)
{
    EXPECT_EQ(WordToBytes(0xE050), Bytes({0xE0, 0x50}));
    EXPECT_EQ(WordToBytes(0x00F1), Bytes({0x00, 0xF1}));
    EXPECT_EQ(WordToBytes(0).size(), 2);
}

TEST(HexText, HexToBinTable)
{
    struct Case {
        const char16_t* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {u"", {}},
        {u"7", {}},
        {u"ABC", Bytes({0xAB})}, // odd last character dropped
        {u"0a0B", Bytes({0x0A, 0x0B})},
        {u"1 2", Bytes({0x10})}, // blanks are not skipped
        {u"4142", Bytes({0x41, 0x42})},
        {u"00FF00", Bytes({0x00, 0xFF, 0x00})},
        {u"zz7f", Bytes({0x00, 0x7F})}, // non-digits count as 0, each pair stays one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(HexToBin(QString::fromUtf16(c.text)), c.bytes);
    }
}

TEST(HexText, RoundTripOfAllByteValues)
{
    QByteArray all;
    for (int v = 0; v < 256; ++v)
        all.append(static_cast<char>(v));
    const QString hex = StrToHex(all);
    EXPECT_EQ(hex.size(), 512);
    EXPECT_EQ(HexToBin(hex), all);
    EXPECT_EQ(HexToBin(hex.toLower()), all);
}

TEST(FrameLog, MasksTheSecretBytesOnly)
{
    const QByteArray frame = Bytes({0xAA, 0x55, 0x00, 0x06, 0xE0, 0x22, 0x01, 0x41, 0x42, 0x0C});
    EXPECT_EQ(MaskedLogHex(frame, 7, 2), QStringLiteral("AA 55 00 06 E0 22 01 ** ** 0C "));
    EXPECT_EQ(MaskedLogHex(frame, 0, 0), QStringLiteral("AA 55 00 06 E0 22 01 41 42 0C "));
    // A span beyond the end masks what it covers and reads nothing more.
    EXPECT_EQ(MaskedLogHex(frame.left(8), 7, 13), QStringLiteral("AA 55 00 06 E0 22 01 ** "));
}

} // namespace
