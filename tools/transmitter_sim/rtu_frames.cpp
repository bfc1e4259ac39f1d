/*
 * Builds and checks Modbus RTU frames byte by byte: a CRC over a span, appending and checking it,
 * the total length a request must have judging by its function code, and a holding-register read
 * reply built from a plain register array. The simulator uses requestLength to cut frames out of a
 * byte stream, and crcOk with readHoldingReply to answer broadcasts without libmodbus.
 */
#include "transmitter_sim/rtu_frames.h"

namespace sim::rtu {

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendCrc(std::vector<std::uint8_t>& frame)
{
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcOk(std::span<const std::uint8_t> frame)
{
    // Address, function and two CRC bytes make the shortest possible frame; anything shorter is
    // rejected before any CRC is computed.
    if (frame.size() < 4)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

std::size_t requestLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return 0;
    switch (bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: return 8; // address, function, two words, CRC
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x11: return 4; // address, function, CRC
    case 0x16: return 10;
    case 0x0F:
    // Byte 6 is the byte count after address, function, start and quantity, so a count of 4 gives
    // a 13-byte request; until byte 6 has arrived the length is reported as unknown (0).
    case 0x10: return bytes.size() > 6 ? 9u + bytes[6] : 0;
    // Byte 10 is the write byte count that follows the read and write start/quantity pairs, so 13
    // fixed bytes plus the data.
    case 0x17: return bytes.size() > 10 ? 13u + bytes[10] : 0;
    default: return 0;
    }
}

std::vector<std::uint8_t> readHoldingReply(std::span<const std::uint8_t> request,
                                           const std::uint16_t* registers, int first, int count)
{
    // The reply starts from the request's address and function, so the caller must pass at least
    // two bytes.
    std::vector<std::uint8_t> reply{request[0], request[1]};
    auto exception = [&](std::uint8_t code) {
        reply[1] = static_cast<std::uint8_t>(request[1] | 0x80);
        reply.push_back(code);
        appendCrc(reply);
        return reply;
    };
    // The checks run in this order, so a function other than 0x03 gets exception 0x01 whatever its
    // other fields hold.
    if (request[1] != 0x03 || request.size() != 8)
        return exception(0x01);
    const int start = request[2] << 8 | request[3];
    const int quantity = request[4] << 8 | request[5];
    if (quantity < 1 || quantity > 125)
        return exception(0x03);
    // Example: first 0x16 with count 9 covers 0x16..0x1E; a read of 2 from 0x1E ends at 0x20,
    // which is past 0x1F, so exception 0x02.
    if (start < first || start + quantity > first + count)
        return exception(0x02);
    // A quantity of at most 125 keeps the byte count (at most 250) within one byte; 2 registers
    // give count 4 and a 9-byte reply.
    reply.push_back(static_cast<std::uint8_t>(quantity * 2));
    for (int i = 0; i < quantity; ++i) {
        const std::uint16_t word = registers[start - first + i];
        reply.push_back(static_cast<std::uint8_t>(word >> 8));
        reply.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    appendCrc(reply);
    return reply;
}

} // namespace sim::rtu
