/*
 * Checks the file send test's two typed numbers before a send starts, and builds each block's log
 * text, both as plain GBK text and as a send line with an optional hex dump.
 */
#include "core/file_send.h"

#include "core/hex_text.h"
#include "gbk.h"
#include "int_text.h"

namespace orvane {

TFileSendStart CheckFileSendStart(const QString& intervalText, const QString& packetLengthText)
{
    TFileSendStart start;
    if (packetLengthText.isEmpty()) {
        start.error = QStringLiteral("请输入包长度");
        return start;
    }
    if (intervalText.isEmpty()) {
        start.error = QStringLiteral("请输入时间间隔");
        return start;
    }
    // A failed range check leaves the parsed numbers in the result beside the error. For example,
    // an interval of 200 comes back as 200 along with the limit message.
    start.intervalSeconds = StrToInt(intervalText);
    if (start.intervalSeconds > kMaxSendIntervalSeconds) {
        start.error = QStringLiteral("最大延时不能超过100000ms");
        return start;
    }
    if (start.intervalSeconds < 0) {
        start.error = QStringLiteral("时间间隔不能小于0");
        return start;
    }
    start.packetLength = StrToInt(packetLengthText);
    if (start.packetLength > kMaxPacketLength) {
        start.error = QStringLiteral("最大包长度不能超过100000字节");
        return start;
    }
    if (start.packetLength < 0)
        start.error = QStringLiteral("包长度不能小于0");
    return start;
}

bool NumberKeyAllowed(QChar key)
{
    return key == QChar(8) || (key >= QChar('0') && key <= QChar('9'));
}

QString FileBlockText(const QByteArray& block)
{
    return FromGbk(block);
}

QString FileBlockSendLine(const QString& timeText, const QByteArray& block, bool hexMode)
{
    // In hex mode the line carries both forms. Block "AB" at "12:00" gives "12:00 发送数据：{41 42
    // }AB", and the dump keeps its trailing blank inside the braces.
    QString line = timeText + QStringLiteral(" 发送数据：");
    if (hexMode)
        line += '{' + BytesToLogHex(block) + '}';
    return line + FromGbk(block);
}

} // namespace orvane
