#pragma once
// The command window's command object: the value of an entry's ONCLICK
// snippet, a JSON object with "TYPE", "CMD" and "DATA", and the bytes it asks
// to send. No widgets; the window sends, waits and logs.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace orvane {

enum class TCommandType {
    Packet, // a frame of the command word "CMD" (4 hex digits) and the data "DATA"
    Hex,    // the bytes of the hex digit pairs of "DATA", raw
    Ascii,  // the text "CMD" in GBK, raw
};

struct TCommandObject {
    TCommandType Type = TCommandType::Packet;
    QString Cmd;  // "CMD" as text; empty when missing
    QString Data; // "DATA" as text; empty when missing
};

struct TCommandParse {
    bool Ok = false;
    TCommandObject Command;
    // Ok false: the window's log line that says why nothing was sent.
    QString Error;
};

// Reads the ONCLICK value with the definition files' lenient reader. Each
// member is read as text (a number by its digits); "TYPE" must be exactly
// "PACKET", "HEX" or "ASCII". A value that is not an object, or another type,
// is an error: such a value names no bytes to send. So is a character that is
// neither a hex digit nor a blank where hex digits are converted ("CMD" of
// "PACKET" in its first four characters, "DATA" of "PACKET" and "HEX" in its
// pairs): it would go out as the digit 0.
TCommandParse ParseCommandObject(const QString& value);

// "PACKET": the word of "CMD" (digits 1-2 the high byte, 3-4 the low byte, a
// missing pair 0) and the bytes of "DATA"'s pairs (a last single digit dropped).
quint16 PacketCommandWord(const TCommandObject& command);
QByteArray PacketData(const TCommandObject& command);

} // namespace orvane
