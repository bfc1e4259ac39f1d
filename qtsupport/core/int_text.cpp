/*
 * Parses integer text into an int. It skips leading blanks, reads a sign and a "$" or "0x" prefix,
 * then checks each digit against a 64-bit running value and a limit. It throws
 * std::invalid_argument for a bad character, missing digits or overflow.
 */
#include "int_text.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

[[noreturn]] void NotAnInteger(const QString& text)
{
    throw std::invalid_argument(("'" + text + "' is not a valid integer value").toStdString());
}

int DigitValue(QChar c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c.unicode() - '0';
    else if (c >= 'a' && c <= 'f')
        v = c.unicode() - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c.unicode() - 'A' + 10;
    // A digit that is too large for the base is rejected, so 'a' gives -1 in decimal.
    return v < base ? v : -1;
}

} // namespace

int StrToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only spaces are skipped, and only in front; a trailing blank is a bad digit.
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // The empty text, or a sign or prefix with nothing after it, throws here.
    if (i == n)
        NotAnInteger(text);
    // Hex numbers may use all 32 bits (as "$FFFFFFFF" is -1); decimal ones must fit.
    const std::int64_t limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0)
            NotAnInteger(text);
        value = value * base + d;
        if (value > limit)
            NotAnInteger(text);
    }
    if (base == 16)
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<int>(negative ? -value : value);
}
