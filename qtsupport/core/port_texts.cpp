/*
 * Maps the port group's texts to serial settings. The baud rate comes from a fixed table matched
 * by exact text, with br9600 at 9600 as the fallback. The frame format is read position by
 * position.
 */
#include "port_texts.h"

TBaudChoice BaudChoiceFor(const QString& text)
{
    struct Row {
        const char* text;
        TBaudRate rate;
        std::uint32_t value;
    };
    // Rates with no enum value of their own use brCustom together with their value. A text must
    // match exactly, so " 9600" falls back.
    static const Row rows[] = {
        {"300", br300, 300},          {"600", br600, 600},          {"1200", br1200, 1200},
        {"2400", br2400, 2400},       {"4800", br4800, 4800},       {"9600", br9600, 9600},
        {"19200", br19200, 19200},    {"38400", br38400, 38400},    {"57600", br57600, 57600},
        {"115200", br115200, 115200}, {"14400", brCustom, 14400},   {"28800", brCustom, 28800},
        {"33600", brCustom, 33600},   {"76800", brCustom, 76800},   {"230400", brCustom, 230400},
        {"460800", brCustom, 460800}, {"921600", brCustom, 921600},
    };
    for (const Row& row : rows) {
        if (text == QLatin1String(row.text))
            return {row.rate, row.value};
    }
    return {br9600, 9600};
}

TFrameFormat FrameFormatFor(const QString& text)
{
    // Empty text throws. Characters after the third are ignored, and an unknown character leaves
    // its setting empty. For example, "7O" gives db7 and paOdd, with no stop bits; a lowercase "n"
    // is unknown.
    if (text.isEmpty())
        throw std::invalid_argument("empty frame format");
    TFrameFormat format;
    const QChar data = text.at(0);
    if (data == '8')
        format.DataBits = db8;
    else if (data == '7')
        format.DataBits = db7;
    if (text.size() > 1) {
        const QChar parity = text.at(1);
        if (parity == 'N')
            format.Parity = paNone;
        else if (parity == 'E')
            format.Parity = paEven;
        else if (parity == 'O')
            format.Parity = paOdd;
    }
    if (text.size() > 2) {
        const QChar stop = text.at(2);
        if (stop == '1')
            format.StopBits = sb1;
        else if (stop == '2')
            format.StopBits = sb2;
    }
    return format;
}
