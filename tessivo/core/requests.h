#pragma once
// Modbus RTU read-holding-registers requests (function 0x03) as the read
// buttons send them: 6 bytes and their CRC, one char per byte.

#include <QString>

#include <cstdint>
#include <string>

namespace tessivo {

// The start register of the transmitter's readings.
inline constexpr std::uint16_t kValueRegister = 0x0016;

// What the window's controls say about the next read request.
struct ReadRequestChoice {
    int position = 1;             // selected entry of the transmitter list; -1 for none
    bool registerAddress = false; // read 2 registers from the number in registerText
    QString registerText;         // the register number as typed
    bool allData = false;         // 9 registers from 0x0016
    bool temperature = false;     // 4 registers from 0x0016
};

// address, 0x03, start high, start low, count high, count low, CRC low, CRC high.
std::string ReadRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count);

// The request of the read button; the first choice that applies decides the
// shape: register address, all data, temperature, else 2 registers from 0x0016.
// Throws std::invalid_argument when the register text is not a whole number.
std::string BuildReadRequest(const ReadRequestChoice& choice);

// The address byte of a list position: its low 8 bits (0xFF for none).
std::uint8_t AddressOf(int position);

// The hidden six-register read and the current-value read (8 registers from 0 of address 1).
std::string SixRegisterRequest(int position);
std::string CurrentValueRequest();

} // namespace tessivo
