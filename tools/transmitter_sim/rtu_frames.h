#pragma once
// Modbus RTU framing pieces of the transmitter simulator: CRC, request lengths, and the
// simulator's own reply to a read of holding registers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::rtu {

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Appends the CRC, low byte first.
void appendCrc(std::vector<std::uint8_t>& frame);

// True when the frame is at least 4 bytes and its last two bytes are the CRC of the rest.
bool crcOk(std::span<const std::uint8_t> frame);

// The length of the request that begins the bytes, from its function code; 0 while the bytes
// do not tell yet or the function is not one with a fixed request layout.
std::size_t requestLength(std::span<const std::uint8_t> bytes);

// The reply to a request whose CRC is good, over `count` registers starting at `first`:
// function 0x03 gets the register words, anything else a Modbus exception.
std::vector<std::uint8_t> readHoldingReply(std::span<const std::uint8_t> request,
                                           const std::uint16_t* registers, int first, int count);

} // namespace sim::rtu
