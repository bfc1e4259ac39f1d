#pragma once
// The texts that the device commands' handlers write for a result code, and
// the other fixed texts of the device commands.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvane {

// Operations whose handler writes a bracketed result text into the
// operation-result panel.
enum class TResultOp { Reset, RestoreDefaults, SetClock, WorkModeSwitch, SetDtuState, SocketSend };

// The text for a result code (rcAccepted ... rcChecksumError); empty for a
// code with no text.
QString ResultText(TResultOp op, int code);

// The line of the DTU state read for a state byte or a reply code; empty
// for a value that has no line.
QString DtuStatusLine(int value);

// The state byte for an entry of the state choice ("00-睡眠状态" ...); none
// for a text that is not an entry.
std::optional<std::uint8_t> DtuStateForEntry(const QString& text);

// The PC's date and time as the set-clock command sends it: 2024-05-06 07:08:09.
QString ClockText(const QDateTime& when);

// Shown when a handler needs the DTU and neither channel is open.
inline const QString ChannelClosedText =
    QStringLiteral("数据通道未打开，请先打开串口或建立TCP链接");

} // namespace orvane
