/*
 * Turns bytes into upper-case hex text by indexing one sixteen-digit table with each byte's high
 * and low nibble.
 */
#include "core/hex_text.h"

namespace tessivo {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

QString ByteToHex(std::uint8_t value)
{
    // 0xA5 gives "A5": 0xA5 >> 4 is 10, picking 'A', and 0xA5 & 0x0F is 5.
    const QChar text[2] = {QLatin1Char(kDigits[value >> 4]), QLatin1Char(kDigits[value & 0x0F])};
    return QString(text, 2);
}

QString StrToHexText(std::string_view data)
{
    QString text;
    // Three chars per byte, two digits and the trailing blank; empty data gives an empty text.
    text.reserve(static_cast<qsizetype>(data.size()) * 3);
    for (char c : data) {
        const auto b = static_cast<std::uint8_t>(c);
        text += QLatin1Char(kDigits[b >> 4]);
        text += QLatin1Char(kDigits[b & 0x0F]);
        text += QLatin1Char(' ');
    }
    return text;
}

} // namespace tessivo
