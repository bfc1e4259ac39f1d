#pragma once
// The port group's texts as settings of the serial component, the same in both
// programs: the baud-rate table and the frame-format rules of the open button.

#include "XComDrv.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

struct TBaudChoice {
    TBaudRate BaudRate;
    std::uint32_t BaudValue; // the rate that the port runs at
    bool operator==(const TBaudChoice&) const = default;
};

// The row of the baud table that the exact text matches; any other text, the
// empty one too, gives br9600 at 9600. 14400 and the rates above 115200 go
// through brCustom.
TBaudChoice BaudChoiceFor(const QString& text);

// What a format text such as "8E1" sets; a position that the text does not
// reach, or a character that the rules do not know, leaves its setting alone.
struct TFrameFormat {
    std::optional<TDataBits> DataBits;
    std::optional<TParity> Parity;
    std::optional<TStopBits> StopBits;
    bool operator==(const TFrameFormat&) const = default;
};

// Throws std::invalid_argument for the empty text (the port then counts as not opened).
TFrameFormat FrameFormatFor(const QString& text);

// Sets the component's rate (br9600 first, then the table's row) and format
// from the two texts, as the open button does before it opens the port. Inline,
// so that each program applies it to its own build of the component.
inline void ApplyPortTexts(TCustomComm& comm, const QString& baudText, const QString& formatText)
{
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
