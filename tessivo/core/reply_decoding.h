#pragma once
// Replies of the transmitters and what the window makes of them. A reply is
// whatever one poll of the port brought, one char per byte; nothing here reads
// a byte beyond its end.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessivo {

// Length of the radio module's header that may precede a reply (it begins AA 55).
inline constexpr std::size_t kRadioHeaderSize = 11;
// Shortest reply that holds an address and a value (bytes 0 to 6).
inline constexpr std::size_t kShortestRecordReply = 7;

// The Modbus reply inside what was read: without the radio-module header when
// the bytes begin AA 55 (all of them when there are fewer than 11).
std::string_view StripRadioHeader(std::string_view data);

// The value as "%5.2f" writes it; non-finite values as "  nan", "  inf", " -inf".
QString ValueText(float value);

// The transmitter record of a Modbus reply, stamped with `when`:
// "[when] 01号变送器  液位/压力数值=10.00" and, for 15 or 23 bytes, battery, CSQ
// and alarms, for 23 bytes also the cloud identifier. Nothing for a reply of
// fewer than 7 bytes.
std::optional<QString> TransmitterRecord(std::string_view reply, const QString& when);

// The eight lines "I1：" to "I8：" of a current-value reply: line k carries
// (byte 2k+1 * 256 + byte 2k+2) / 500; a line whose bytes lie beyond a short
// reply carries no number.
QStringList CurrentValueLines(std::string_view reply);

} // namespace tessivo
