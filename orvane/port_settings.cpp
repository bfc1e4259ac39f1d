/*
 * Turns the texts of the baud rate and frame format lists into settings of a serial component.
 * BaudChoiceFor matches the rate text, FrameFormatFor reads one character per field, and
 * ApplyPortTexts applies both, the rate first.
 */
#include "port_settings.h"

#include <stdexcept>

TBaudChoice BaudChoiceFor(const QString& text)
{
    struct Row {
        const char* text;
        TBaudRate rate;
        std::uint32_t custom; // 0: the preset's own value
    };
    static const Row rows[] = {
        {"300", br300, 0},
        {"600", br600, 0},
        {"1200", br1200, 0},
        {"2400", br2400, 0},
        {"4800", br4800, 0},
        {"9600", br9600, 0},
        {"19200", br19200, 0},
        {"38400", br38400, 0},
        {"57600", br57600, 0},
        {"115200", br115200, 0},
        {"14400", brCustom, 14400},
        {"28800", brCustom, 28800},
        {"33600", brCustom, 33600},
        {"76800", brCustom, 76800},
        {"230400", brCustom, 230400},
        {"460800", brCustom, 460800},
        {"921600", brCustom, 921600},
    };
    for (const Row& row : rows) {
        // Only exact matches count, with no trimming: " 9600" and "56000" both fall back to 9600,
        // and rows with a custom value go to brCustom with that value.
        if (text == QLatin1String(row.text))
            return {row.rate, row.custom != 0 ? row.custom : BaudRateValue(row.rate)};
    }
    return {br9600, 9600};
}

TFrameFormat FrameFormatFor(const QString& text)
{
    if (text.isEmpty())
        throw std::invalid_argument("empty frame format");
    TFrameFormat format;
    // A character other than those tested leaves its field unset, so the component keeps what it
    // had: "8n1" sets the data and stop bits only, and characters after the third are never read.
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

void ApplyPortTexts(TCustomComm& comm, const QString& baudText, const QString& formatText)
{
    // The rate goes to 9600 before the chosen one is set; an empty format text throws below, after
    // the rate has already been applied.
    comm.SetBaudRate(br9600);
    const TBaudChoice baud = BaudChoiceFor(baudText);
    comm.SetBaudRate(baud.BaudRate);
    if (baud.BaudRate == brCustom)
        comm.SetBaudValue(baud.BaudValue);

    const TFrameFormat format = FrameFormatFor(formatText);
    if (format.DataBits)
        comm.DataControl().SetDataBits(*format.DataBits);
    if (format.Parity)
        comm.DataControl().SetParity(*format.Parity);
    if (format.StopBits)
        comm.DataControl().SetStopBits(*format.StopBits);
}
