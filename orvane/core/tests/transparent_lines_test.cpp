// The transparent test's bytes and log lines.

#include "core/transparent_lines.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvane {
namespace {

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
        EXPECT_EQ(HexInputBytes(QByteArray(c.text)), c.bytes);
    }
}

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

    EXPECT_EQ(CounterText(3, 20), QStringLiteral("收：3字节，发:20字节"));
}

TEST(TransparentLines, ATrailingLeadByteShowsAsTheReplacementCharacter)
{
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

TEST(TransparentLines, HexKeyFilterAndCaption)
{
    for (QChar c : QStringLiteral("0123456789abcdefABCDEF\b"))
        EXPECT_TRUE(HexKeyAllowed(c)) << int(c.unicode());
    for (QChar c : QStringLiteral("gGxZ -\r:串"))
        EXPECT_FALSE(HexKeyAllowed(c)) << int(c.unicode());
    EXPECT_EQ(InputGroupCaption(true), QStringLiteral("文字输入窗口[HEX模式]"));
    EXPECT_EQ(InputGroupCaption(false), QStringLiteral("文字输入窗口(文本模式)"));
}

} // namespace
} // namespace orvane
