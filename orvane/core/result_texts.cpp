/*
 * Turns device request outcomes into panel texts. ResultText finds the operation's row in a fixed
 * table and indexes it by how far the code lies below rcAccepted. DtuStatusLine and
 * DtuStateForEntry translate DTU states and entry texts to and from numbers, and ClockText formats
 * a time for display.
 */
#include "core/result_texts.h"

#include "core/result_codes.h"

namespace orvane {

namespace {
// Texts for the codes rcAccepted down to rcLastWithText (0, -1, -2, -3, -4), in
// this order.
struct TextRow {
    TResultOp op;
    // Size 0 - (-4) + 1 = 5, one text for each code from rcAccepted down to rcChecksumError.
    const char16_t* texts[rcAccepted - rcLastWithText + 1];
};

const TextRow rows[] = {
    {TResultOp::Reset,
     {u"[复位设备成功]", u"[复位设备失败]", u"[复位设备失败，设备无响应！]",
      u"[复位设备失败，非法的返回串！]", u"[复位设备失败，返回帧校验错误！]"}},
    {TResultOp::RestoreDefaults,
     {u"[参数设置成功]", u"[参数设置失败]", u"[参数设置失败，设备无响应！]",
      u"[参数设置失败，非法的返回串！]", u"[参数设置失败，返回帧校验错误！]"}},
    {TResultOp::SetClock,
     {u"[设备时钟设置成功]", u"[设备时钟设置失败]", u"[设备时钟设置失败，设备无响应！]",
      u"[设备时钟设置失败，参数错误！]", u"[设备时钟设置失败，返回帧校验错误！]"}},
    {TResultOp::WorkModeSwitch,
     {u"[工作模式切换成功]", u"[工作模式切换失败]", u"[工作模式切换失败，设备无响应！]",
      u"[工作模式切换失败，非法的返回串！]", u"[工作模式切换失败，返回帧校验错误！]"}},
    {TResultOp::SetDtuState,
     {u"[状态设置成功]", u"[状态设置失败]", u"[状态设置失败，设备无响应！]",
      u"[状态设置失败，参数错误！]", u"[状态设置失败，返回帧校验错误！]"}},
    {TResultOp::SocketSend,
     {u"[数据发送成功]", u"[数据发送失败]", u"[数据发送失败，设备无响应！]",
      u"[数据发送失败，非法的返回串！]", u"[数据发送失败，返回帧校验错误！]"}},
};
} // namespace

QString ResultText(TResultOp op, int code)
{
    // Codes above 0 or below -4, such as rcPortClosed, have no text and give an empty string.
    if (code > rcAccepted || code < rcLastWithText)
        return {};
    for (const TextRow& row : rows) {
        if (row.op == op)
            return QString::fromUtf16(row.texts[rcAccepted - code]);
    }
    // An operation with no table row gives an empty string.
    return {};
}

QString DtuStatusLine(int value)
{
    switch (value) {
    case 0: return QStringLiteral("DTU状态=0,睡眠状态");
    case 1: return QStringLiteral("DTU状态=1,未注册状态");
    case 2: return QStringLiteral("DTU状态=2,待机状态");
    case 3: return QStringLiteral("DTU状态=3,PPP拨号状态");
    case 4: return QStringLiteral("DTU状态=4,在线状态，未登录到数据中心");
    case 5: return QStringLiteral("DTU状态=5,在线状态，已登录到数据中心");
    // The failures use the negative codes; 0 reads as the sleep state, not as rcAccepted.
    case rcRefused: return QStringLiteral("DTU状态读取失败");
    case rcNoReply: return QStringLiteral("DTU状态读取失败，设备无响应！");
    case rcBadReply: return QStringLiteral("DTU状态读取失败，参数错误！");
    case rcChecksumError: return QStringLiteral("DTU状态读取失败，返回帧校验错误！");
    default: return {};
    }
}

std::optional<std::uint8_t> DtuStateForEntry(const QString& text)
{
    // Only these three exact texts are recognised; any other text gives nullopt.
    if (text == QStringLiteral("00-睡眠状态"))
        return 0;
    if (text == QStringLiteral("02-待机状态"))
        return 2;
    if (text == QStringLiteral("05-GPRS状态"))
        return 5;
    return std::nullopt;
}

QString ClockText(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // Every field is zero-padded to two digits and the year to at least four.
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

} // namespace orvane
