#pragma once
// Hex text of bytes as the traffic log and the records show it.

#include <QString>

#include <cstdint>
#include <string_view>

namespace tessivo {

// Two upper-case hex digits, high nibble first.
QString ByteToHex(std::uint8_t value);
// ByteToHex of every byte, each followed by one blank ("01 03 " for 01 03).
QString StrToHexText(std::string_view data);

} // namespace tessivo
