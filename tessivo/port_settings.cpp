/*
 * Maps the port group's baud and format texts onto the comm component's settings. BaudChoiceFor
 * and FormatChoiceFor only translate the texts; ApplyPortTexts sets the rate first and the data
 * format after it.
 */
#include "port_settings.h"

#include "int_text.h"

#include <limits>
#include <stdexcept>

BaudChoice BaudChoiceFor(const QString& text)
{
    struct Preset {
        const char* text;
        TBaudRate rate;
    };
    static const Preset presets[] = {
        {"9600", br9600},   {"4800", br4800},     {"2400", br2400},   {"1200", br1200},
        {"600", br600},     {"300", br300},       {"19200", br19200}, {"38400", br38400},
        {"57600", br57600}, {"115200", br115200},
    };
    // Only an exact match counts, so "9600 " with a trailing blank falls through.
    for (const Preset& p : presets)
        if (text == QLatin1String(p.text))
            return {p.rate, 0};
    // These go through brCustom (14400 as well, not through br14400).
    static const char* const custom[] = {"230400", "460800", "921600", "14400",
                                         "28800",  "33600",  "76800"};
    for (const char* c : custom)
        if (text == QLatin1String(c))
            return {brCustom, static_cast<std::uint32_t>(text.toUInt())};
    // Unknown or empty text falls back to 9600.
    return {br9600, 0};
}

std::optional<FormatChoice> FormatChoiceFor(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    FormatChoice choice;
    // "8N1" gives db8, paNone and sb1; a character that matches nothing leaves its field unset.
    if (text[0] == '8')
        choice.dataBits = db8;
    else if (text[0] == '7')
        choice.dataBits = db7;
    if (text.size() > 1) {
        if (text[1] == 'N')
            choice.parity = paNone;
        else if (text[1] == 'E')
            choice.parity = paEven;
        else if (text[1] == 'O')
            choice.parity = paOdd;
    }
    if (text.size() > 2) {
        if (text[2] == '1')
            choice.stopBits = sb1;
        else if (text[2] == '2')
            choice.stopBits = sb2;
    }
    return choice;
}

void ApplyPortTexts(TCustomComm& comm, const QString& baudText, const QString& formatText)
{
    comm.SetBaudRate(br9600);
    const BaudChoice baud = BaudChoiceFor(baudText);
    comm.SetBaudRate(baud.rate);
    if (baud.rate == brCustom)
        comm.SetBaudValue(baud.customValue);
    const std::optional<FormatChoice> format = FormatChoiceFor(formatText);
    // This throw comes after the baud rate has already been applied to the port.
    if (!format)
        throw std::invalid_argument("empty data format");
    // An unset field leaves the port's current setting as it is, so "8X" changes only the data
    // bits.
    if (format->dataBits)
        comm.DataControl().SetDataBits(*format->dataBits);
    if (format->parity)
        comm.DataControl().SetParity(*format->parity);
    if (format->stopBits)
        comm.DataControl().SetStopBits(*format->stopBits);
}

int CollectionIntervalMs(const QString& minutesText)
{
    // 2147483647 / 60000 means 35791 minutes is the longest period accepted.
    const long long ms = static_cast<long long>(StrToInt(minutesText)) * 60000;
    if (ms < 1 || ms > std::numeric_limits<int>::max())
        throw std::invalid_argument("collection period out of range");
    return static_cast<int>(ms);
}
