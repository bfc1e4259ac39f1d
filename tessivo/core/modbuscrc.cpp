/*
 * Computes CRC-16/MODBUS one byte at a time through a lookup table that is built at compile time
 * from the reflected polynomial 0xA001.
 */
#include "core/modbuscrc.h"

#include <array>
#include <cstdint>

namespace tessivo {

namespace {

// The 256-entry table of the reflected polynomial 0xA001.
constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        // Eight right shifts, one per bit, folding in 0xA001 whenever the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = MakeTable();

} // namespace

std::string ModbusCrc16(std::string_view data)
{
    // Starts at 0xFFFF, so empty data gives FF FF; each byte picks a table entry by its XOR with
    // the CRC's low byte.
    std::uint16_t crc = 0xFFFF;
    for (char c : data) {
        const auto b = static_cast<std::uint8_t>(c);
        crc = static_cast<std::uint16_t>(kTable[(b ^ crc) & 0xFF] ^ (crc >> 8));
    }
    // Low byte first, as a Modbus frame carries it.
    std::string result(2, '\0');
    result[0] = static_cast<char>(crc & 0xFF);
    result[1] = static_cast<char>(crc >> 8);
    return result;
}

} // namespace tessivo
