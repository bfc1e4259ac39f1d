// The file send test's checks at the start, its key filter and its log lines.

#include "core/file_send.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

using namespace orvane;

namespace {

// Walks the cases in order. Together they show the order of the checks: an empty length is
// reported before an empty interval, and the interval's limit is checked before the length is
// read.
TEST(FileSendStart, ChecksInOrderWithTheirMessages)
{
    // interval and length are the typed texts. error is the expected message, empty when the start
    // is accepted; seconds and bytes are checked only then.
    struct Case {
        const char* interval;
        const char* length;
        QString error;
        int seconds;
        int bytes;
    };
    const QString noLength = QStringLiteral("请输入包长度");
    const QString noInterval = QStringLiteral("请输入时间间隔");
    const QString tooSlow = QStringLiteral("最大延时不能超过100000ms");
    const QString tooLong = QStringLiteral("最大包长度不能超过100000字节");
    // The interval is in seconds with a limit of 100000 ms, so "100" is accepted and "101" (101000
    // ms) is not. 2147484 times 1000 is 2147484000, just above the 32-bit maximum 2147483647, so
    // that row is refused without relying on a wrapped product.
    const Case cases[] = {
        {"", "", noLength, 0, 0},
        {"1", "", noLength, 0, 0},
        {"", "4", noInterval, 0, 0},
        {"1", "4", {}, 1, 4},
        {"0", "0", {}, 0, 0},
        {"100", "100000", {}, 100, 100000},
        {"101", "4", tooSlow, 0, 0},
        // Eight digits: refused before it becomes milliseconds (no 32-bit overflow).
        {"99999999", "4", tooSlow, 0, 0},
        {"2147484", "4", tooSlow, 0, 0},
        {"1", "100001", tooLong, 0, 0},
        {"1", "99999", {}, 1, 99999},
        // The interval is checked before the block length is read.
        {"101", "x", tooSlow, 0, 0},
    };
    for (const Case& c : cases) {
        const TFileSendStart start =
            CheckFileSendStart(QString::fromLatin1(c.interval), QString::fromLatin1(c.length));
        // Both sides are compared as std::string so that a mismatch prints readable text, and the
        // streamed texts name the failing row.
        EXPECT_EQ(start.error.toStdString(), c.error.toStdString())
            << c.interval << " / " << c.length;
        if (c.error.isEmpty()) {
            EXPECT_EQ(start.intervalSeconds, c.seconds);
            EXPECT_EQ(start.packetLength, c.bytes);
        }
    }
}

// Text that is no number throws std::invalid_argument, with the text quoted in the message,
// instead of returning an error. A negative number instead yields an error message.
TEST(FileSendStart, PastedTextThatIsNoNumber)
{
    try {
        CheckFileSendStart(QStringLiteral("1x"), QStringLiteral("4"));
        ADD_FAILURE() << "no conversion error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'1x' is not a valid integer value");
    }
    EXPECT_THROW(CheckFileSendStart(QStringLiteral("1"), QStringLiteral("4 4")),
                 std::invalid_argument);
    // Negative numbers (pasted) are refused with a message.
    EXPECT_FALSE(CheckFileSendStart(QStringLiteral("-1"), QStringLiteral("4")).error.isEmpty());
    EXPECT_FALSE(CheckFileSendStart(QStringLiteral("1"), QStringLiteral("-4")).error.isEmpty());
}

// Only ASCII digits and backspace (8) pass. Signs, blanks, control codes such as 13 and 27, and
// the full-width digit U+FF11 are refused.
TEST(FileSendKeys, DigitsAndBackspaceOnly)
{
    for (char16_t c : std::u16string_view(u"0123456789\b"))
        EXPECT_TRUE(NumberKeyAllowed(QChar(c))) << int(c);
    for (char16_t c : {u'a', u'-', u'+', u' ', u'.', u'$', u'x', char16_t(1), char16_t(13),
                       char16_t(22), char16_t(27), u'\uFF11'})
        EXPECT_FALSE(NumberKeyAllowed(QChar(c))) << int(c);
}

// With hex on, each byte is written as two digits and a blank inside braces ahead of the text, so
// "AB" gives {41 42 }AB. An empty block gives just {}.
TEST(FileSendLines, SendLineWithAndWithoutHex)
{
    EXPECT_EQ(FileBlockSendLine(QStringLiteral("9:05:07"), "AB", false),
              QStringLiteral("9:05:07 发送数据：AB"));
    EXPECT_EQ(FileBlockSendLine(QStringLiteral("9:05:07"), "AB", true),
              QStringLiteral("9:05:07 发送数据：{41 42 }AB"));
    // The empty last block of a file.
    EXPECT_EQ(FileBlockSendLine(QStringLiteral("9:05:07"), QByteArray(), true),
              QStringLiteral("9:05:07 发送数据：{}"));
    EXPECT_EQ(FileBlockText("\xB4\xAE"), QStringLiteral("串"));
}

} // namespace
