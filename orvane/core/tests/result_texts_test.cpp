// The result and state texts of the device commands.

#include "core/result_texts.h"

#include <QDateTime>

#include <gtest/gtest.h>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvane {
namespace {

TEST(ResultTexts, CodesWithoutTextAndTheRestoreDefaultsWording)
{
    // RestoreDefaults words codes -3 and -4 in its own way, and SetClock has yet another text for
    // -3.
    EXPECT_EQ(ResultText(TResultOp::RestoreDefaults, -3),
              QStringLiteral("[参数设置失败，非法的返回串！]"));
    EXPECT_EQ(ResultText(TResultOp::RestoreDefaults, -4),
              QStringLiteral("[参数设置失败，返回帧校验错误！]"));
    EXPECT_EQ(ResultText(TResultOp::SetClock, -3),
              QStringLiteral("[设备时钟设置失败，参数错误！]"));
    // Codes without a text, such as 1, 21, -5, -6 and 255, give an empty string.
    for (int code : {1, 21, -5, -6, 255}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(ResultText(TResultOp::Reset, code).isEmpty());
    }
    for (int value : {6, 255, -5})
        EXPECT_TRUE(DtuStatusLine(value).isEmpty()) << value;
    // State 4 gets a line with its number and meaning, and -2 reports that the device did not
    // reply.
    EXPECT_EQ(DtuStatusLine(4), QStringLiteral("DTU状态=4,在线状态，未登录到数据中心"));
    EXPECT_EQ(DtuStatusLine(-2), QStringLiteral("DTU状态读取失败，设备无响应！"));
}

TEST(ResultTexts, StateEntriesAndClockText)
{
    // The state is the number before the dash. An entry with no dash and label gives no value.
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("00-睡眠状态")), 0);
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("02-待机状态")), 2);
    EXPECT_EQ(DtuStateForEntry(QStringLiteral("05-GPRS状态")), 5);
    EXPECT_FALSE(DtuStateForEntry(QStringLiteral("05")).has_value());

    // The clock text is zero-padded yyyy-MM-dd HH:mm:ss, so it has 19 characters.
    const QString text = ClockText(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_EQ(text, QStringLiteral("2024-05-06 07:08:09"));
    EXPECT_EQ(text.size(), 19);
}

} // namespace
} // namespace orvane
