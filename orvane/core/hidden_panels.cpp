/*
 * Turns the hidden panels' typed values into command bytes and log lines. EncodeIpAddress and
 * SocketPortNumber read the socket group's fields, and SocketResultLine words each command's
 * result code. The timed-query path runs CheckTimedQuery first, then ComposeTimedQueryBlock on the
 * checked period and command. The two line builders give the log text for a passed check.
 */
#include "core/hidden_panels.h"

#include "core/hex_text.h"
#include "core/result_codes.h"

#include "gbk.h"
#include "int_text.h"

#include <stdexcept>

namespace orvane {

QByteArray EncodeIpAddress(const QString& text)
{
    QByteArray bytes;
    qsizetype start = 0;
    for (int part = 0; part < 4; ++part) {
        qsizetype end = text.size();
        if (part < 3) {
            end = text.indexOf(QChar('.'), start);
            if (end < 0)
                return {};
        }
        int value = 0;
        try {
            value = StrToInt(text.mid(start, end - start));
        } catch (const std::invalid_argument&) {
            return {};
        }
        if (value < 0 || value > 255)
            return {};
        bytes.append(char(value));
        start = end + 1;
    }
    return bytes;
}

QString SocketResultLine(TSocketOp op, int code)
{
    QString stem;
    QString ok;
    QString fail;
    switch (op) {
    case TSocketOp::Create:
        ok = QStringLiteral("Socket创建成功");
        fail = QStringLiteral("Socket创建失败");
        break;
    case TSocketOp::Connect:
        ok = QStringLiteral("TCP连接成功");
        fail = QStringLiteral("TCP连接失败");
        break;
    case TSocketOp::Disconnect:
        ok = QStringLiteral("TCP断开成功");
        fail = QStringLiteral("TCP断开失败");
        break;
    case TSocketOp::Close:
        ok = QStringLiteral("Socket关闭成功");
        fail = QStringLiteral("Socket关闭失败");
        break;
    }
    // rcRefused gives the bare failure text. The other three failure codes add their reason after
    // a full-width comma.
    switch (code) {
    case rcAccepted: return ok;
    case rcRefused: return fail;
    case rcNoReply: return fail + QStringLiteral("，设备无响应！");
    case rcBadReply: return fail + QStringLiteral("，参数错误！");
    case rcChecksumError: return fail + QStringLiteral("，返回帧校验错误！");
    default: return {};
    }
}

quint16 SocketPortNumber(const QString& text)
{
    const int value = StrToInt(text);
    if (value < 0 || value > 0xFFFF)
        throw std::invalid_argument(
            QStringLiteral("端口号 %1 超出范围 0-65535").arg(value).toStdString());
    return quint16(value);
}

TTimedQuerySettings CheckTimedQuery(const TTimedQueryInput& input)
{
    TTimedQuerySettings result;
    // When disabled, none of the period or empty-command checks run and Period stays 0. The
    // command is still converted, and its length is still checked.
    if (input.Enabled) {
        if (input.PeriodText.trimmed().isEmpty()) {
            result.Error = QStringLiteral("设置失败:定时查询周期不能为空!");
            return result;
        }
        // StrToInt reads at most 32 bits; the limit is checked on the seconds.
        const int period = StrToInt(input.PeriodText);
        if (period > MaxTimedQueryPeriod) {
            result.Error = QStringLiteral("设置失败:定时查询周期不能大于6500秒!");
            return result;
        }
        if (period == 0) {
            result.Error = QStringLiteral("设置失败:定时查询周期不为0!");
            return result;
        }
        if (period < 0) {
            result.Error = QStringLiteral("设置失败:定时查询周期不能小于0!");
            return result;
        }
        if (input.CommandText.trimmed().isEmpty()) {
            result.Error = QStringLiteral("设置失败:定时查询命令内容不能为空!");
            return result;
        }
        result.Period = period;
    }
    result.Command = input.HexMode ? HexToBin(input.CommandText) : ToGbk(input.CommandText);
    if (result.Command.size() > MaxTimedQueryCommand) {
        result.Error = QStringLiteral("设置失败:定时查询命令内容不能超过250字节!");
        // On this error the command is cleared, while Period keeps the value it was already given.
        result.Command.clear();
    }
    return result;
}

QByteArray ComposeTimedQueryBlock(bool enabled, int period, const QByteArray& command)
{
    const QByteArray body = command.left(MaxTimedQueryCommand);
    QByteArray block;
    block.reserve(TimedQueryBlockSize);
    // For example, enabled with period 60 and a 3-byte command gives 5A 00 3C 03, then the three
    // bytes, then 247 bytes of 0xFF, 254 in all. The length fits one byte because the body is at
    // most 250.
    block.append(char(enabled ? 0x5A : 0x00));
    block.append(WordToBytes(quint16(period)));
    block.append(char(body.size()));
    block.append(body);
    block.append(TimedQueryBlockSize - block.size(), char(0xFF));
    return block;
}

QString TimedQueryStateLine(bool enabled, int period)
{
    return (enabled ? QStringLiteral("设置定时查询参数  状态:启用,  查询周期")
                    : QStringLiteral("设置定时查询参数  状态:不启用,  查询周期")) +
           QString::number(period) + QStringLiteral("秒");
}

QString TimedQueryCommandLine(const TTimedQueryInput& input, const QByteArray& command)
{
    // In hex mode the typed text is shown inside the brackets, followed by the converted bytes
    // read back as GBK text.
    if (input.HexMode)
        return QStringLiteral("定时查询命令内容:[HEX:") + input.CommandText + QStringLiteral("]") +
               FromGbk(command);
    return QStringLiteral("定时查询命令内容:") + input.CommandText;
}

} // namespace orvane
