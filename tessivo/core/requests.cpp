/*
 * Builds Modbus read-holding-registers frames: the six header bytes are assembled, then WithCrc
 * appends their CRC, low byte first.
 */
#include "core/requests.h"

#include "core/modbuscrc.h"
#include "int_text.h"

namespace tessivo {

namespace {

std::string WithCrc(std::string frame)
{
    frame += ModbusCrc16(frame);
    return frame;
}

char Byte(int value)
{
    // Keeps only the low 8 bits, so 0x1234 gives 0x34.
    return static_cast<char>(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

std::uint8_t AddressOf(int position)
{
    // Position -1 (no selection) becomes address 0xFF.
    return static_cast<std::uint8_t>(position & 0xFF);
}

std::string ReadRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count)
{
    // Start and count go high byte first: start 0x0016 and count 2 give 00 16 00 02.
    return WithCrc(
        {Byte(address), 0x03, Byte(start >> 8), Byte(start), Byte(count >> 8), Byte(count)});
}

std::string BuildReadRequest(const ReadRequestChoice& choice)
{
    const std::uint8_t address = AddressOf(choice.position);
    if (choice.registerAddress) {
        // div and mod truncate toward zero; each byte keeps the low 8 bits.
        const int number = StrToInt(choice.registerText);
        // Register text "300" gives the bytes 01 2C.
        return WithCrc({Byte(address), 0x03, Byte(number / 256), Byte(number % 256), 0x00, 0x02});
    }
    if (choice.allData)
        return ReadRequest(address, kValueRegister, 9);
    if (choice.temperature)
        return ReadRequest(address, kValueRegister, 4);
    return ReadRequest(address, kValueRegister, 2);
}

std::string SixRegisterRequest(int position)
{
    return ReadRequest(AddressOf(position), kValueRegister, 6);
}

std::string CurrentValueRequest()
{
    // The frame 01 03 00 00 00 08, followed by its CRC.
    return ReadRequest(1, 0x0000, 8);
}

} // namespace tessivo
