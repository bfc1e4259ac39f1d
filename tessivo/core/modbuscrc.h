#pragma once
// CRC-16/MODBUS of a byte string (one char per byte).

#include <string>
#include <string_view>

namespace tessivo {

// The CRC as two bytes, low byte first, ready to be appended to a frame.
std::string ModbusCrc16(std::string_view data);

} // namespace tessivo
