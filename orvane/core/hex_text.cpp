/*
 * Converts between bytes and hex text in packed, log and masked log forms, and reads hex text back
 * into integers and bytes. Every reader goes through HexDigitValue. FirstNonHexChar rejects what
 * it returns as -1, while HexToInt, and HexToBin pair by pair, take it as 0 through DigitValue.
 */
#include "core/hex_text.h"

namespace orvane {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

// The value of one character of hex text; blanks and every other character
// that is no hex digit count as 0.
int DigitValue(QChar c)
{
    const int value = HexDigitValue(c);
    return value < 0 ? 0 : value;
}

} // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

qsizetype FirstNonHexChar(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] != QLatin1Char(' ') && HexDigitValue(text[i]) < 0)
            return i;
    return -1;
}

QString ByteToHex(quint8 value)
{
    const QChar pair[2] = {QLatin1Char(Digits[value >> 4]), QLatin1Char(Digits[value & 0x0F])};
    return QString(pair, 2);
}

QString StrToHex(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size() * 2);
    for (const char b : bytes)
        text += ByteToHex(static_cast<quint8>(b));
    return text;
}

qint32 HexToInt(QStringView text)
{
    // Unsigned arithmetic: more than eight digits wrap around without overflow.
    quint32 result = 0;
    // Each character shifts the result one nibble left. "1G" gives 1*16+0 = 16, "123456789" keeps
    // only its low 32 bits (0x23456789), and "FFFFFFFF" comes back as -1.
    for (const QChar c : text)
        result = result * 16u + static_cast<quint32>(DigitValue(c));
    return static_cast<qint32>(result);
}

QByteArray WordToBytes(quint16 word)
{
    QByteArray bytes(2, '\0');
    bytes[0] = static_cast<char>(word >> 8);
    bytes[1] = static_cast<char>(word & 0xFF);
    return bytes;
}

QByteArray HexToBin(QStringView text)
{
    QByteArray bytes;
    const qsizetype pairs = text.size() / 2;
    bytes.reserve(pairs);
    // Pairs are taken at fixed offsets, so "A B" makes one byte from "A " (0xA0) and drops the
    // final "B".
    for (qsizetype i = 0; i < pairs; ++i)
        bytes.append(static_cast<char>(HexToInt(text.mid(2 * i, 2))));
    return bytes;
}

QString BytesToLogHex(QByteArrayView bytes)
{
    return MaskedLogHex(bytes, 0, 0);
}

QString MaskedLogHex(QByteArrayView bytes, qsizetype hiddenFrom, qsizetype hiddenCount)
{
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The test is written as i - hiddenFrom < hiddenCount, so the two arguments are never
        // summed. Bytes AA 55 00 with hiddenFrom 1 and count 1 give "AA ** 00 ".
        const bool hidden = hiddenCount > 0 && i >= hiddenFrom && i - hiddenFrom < hiddenCount;
        if (hidden)
            text += QLatin1String("**");
        else
            text += ByteToHex(static_cast<quint8>(bytes[i]));
        text += QLatin1Char(' ');
    }
    return text;
}

} // namespace orvane
