#pragma once
// The baud and format texts of the port group, and the collection period,
// turned into component settings.

#include "XComDrv.h"

#include <QString>

#include <cstdint>
#include <optional>

// A baud text's setting: a preset, or brCustom with the number as BaudValue.
struct BaudChoice {
    TBaudRate rate = br9600;
    std::uint32_t customValue = 0; // only for brCustom
    bool operator==(const BaudChoice&) const = default;
};
// Compared exactly; any text outside the table is br9600.
BaudChoice BaudChoiceFor(const QString& text);

// A format text such as "8N1": each character that names a setting sets it;
// any other character, or one beyond the text's end, leaves it as it was.
struct FormatChoice {
    std::optional<TDataBits> dataBits;
    std::optional<TParity> parity;
    std::optional<TStopBits> stopBits;
    bool operator==(const FormatChoice&) const = default;
};
// Nothing for an empty text (the open fails).
std::optional<FormatChoice> FormatChoiceFor(const QString& text);

// Applies both to a closed or open component, in the order baud rate, data
// bits, parity, stop bits. Throws std::invalid_argument for an empty format.
void ApplyPortTexts(TCustomComm& comm, const QString& baudText, const QString& formatText);

// The collection timer's interval for a period in minutes, in milliseconds.
// Throws std::invalid_argument for a text that is not a whole number and for a
// period whose interval is not between 1 ms and 2^31-1 ms (0, negative, too long).
int CollectionIntervalMs(const QString& minutesText);
