#include "core/transparent_lines.h"

#include "core/HexText.h"

#include "Gbk.h"

namespace orvane {

QByteArray InputTextBytes(const QString& plainText)
{
    QString text = plainText;
    text.replace(QChar('\n'), QStringLiteral("\r\n"));
    return ToGbk(text);
}

QByteArray HexInputBytes(const QByteArray& text)
{
    QByteArray digits = text;
    digits.replace(' ', QByteArray());
    return HexToBin(QString::fromLatin1(digits));
}

bool HexKeyAllowed(QChar key)
{
    const char16_t c = key.unicode();
    return c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

QString InputGroupCaption(bool hexMode)
{
    return hexMode ? QStringLiteral("文字输入窗口[HEX模式]")
                   : QStringLiteral("文字输入窗口(文本模式)");
}

QString SendLogLine(const QString& timeText, const QByteArray& bytes, bool hexMode,
                    const QString& countText)
{
    QString line = timeText + QStringLiteral(" 发送数据：");
    if (hexMode)
        line += '{' + BytesToLogHex(bytes) + '}';
    return line + FromGbk(bytes) + '[' + countText + QStringLiteral("次]");
}

QString ReceiveLogLine(const QString& timeText, const QByteArray& bytes, bool hexMode)
{
    QByteArray shown = bytes;
    shown.replace('\0', '\x01');
    QString line = timeText + QStringLiteral(" 收到数据：");
    if (hexMode)
        line += '{' + BytesToLogHex(bytes) + '}';
    return line + FromGbk(shown);
}

QString CounterText(qint32 received, qint32 sent)
{
    return QStringLiteral("收：%1字节，发:%2字节").arg(received).arg(sent);
}

} // namespace orvane
