#include "core/transparent_lines.h"

#include "core/hex_text.h"

#include "gbk.h"

namespace orvane {

namespace {
// The bytes as GBK text, each line's bytes decoded on their own: a last byte
// that begins a two-byte character shows as U+FFFD. The decoder holds such a
// byte back waiting for its pair, so an ASCII byte (never the second byte of a
// pair) is decoded behind the bytes, which makes it give the byte up, and cut off.
QString LineText(const QByteArray& bytes)
{
    QString text = FromGbk(bytes + '\n');
    text.chop(1);
    return text;
}
} // namespace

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
    return line + LineText(bytes) + '[' + countText + QStringLiteral("次]");
}

QString ReceiveLogLine(const QString& timeText, const QByteArray& bytes, bool hexMode)
{
    QByteArray shown = bytes;
    shown.replace('\0', '\x01');
    QString line = timeText + QStringLiteral(" 收到数据：");
    if (hexMode)
        line += '{' + BytesToLogHex(bytes) + '}';
    return line + LineText(shown);
}

QString CounterText(qint32 received, qint32 sent)
{
    return QStringLiteral("收：%1字节，发:%2字节").arg(received).arg(sent);
}

} // namespace orvane
