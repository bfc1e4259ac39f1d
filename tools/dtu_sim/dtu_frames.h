#pragma once
// Frame layout of the DTU link and the scanner that cuts a received byte
// stream into request frames and raw data.
//
// Frame: AA 55, L (16 bits, high byte first), body, checksum. The body is the
// prefix, the command word and the data; L counts the length field and the body
// (L = body + 2), and the checksum is the 16-bit sum of those L bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// The largest body a frame can carry (L is 16 bits).
inline constexpr std::size_t kMaxBody = 0xFFFF - 2;

std::uint16_t additiveSum(const std::uint8_t* bytes, std::size_t count);
void appendWord(Bytes& out, std::uint16_t word);

// Header, length, body, checksum. Throws std::length_error for a body over kMaxBody.
Bytes frameOfBody(const Bytes& body);
// A reply or request with a command word: frameOfBody(prefix + word + data).
Bytes buildFrame(std::uint16_t word, const Bytes& data, const Bytes& prefix = {});

// Hex digit pairs to bytes; an odd last digit is dropped. Throws
// std::invalid_argument for a character that is not a hex digit.
Bytes hexToBytes(const std::string& text);
// Each byte as two upper-case digits and a blank.
std::string hexDump(const Bytes& bytes);

class FrameScanner {
public:
    enum class Kind { Frame, Raw, Rejected };
    struct Item {
        Kind kind;
        Bytes bytes;
        std::uint16_t word = 0; // Frame only
        Bytes data;             // Frame only: after the word, prefix stripped
    };

    explicit FrameScanner(Bytes prefix = {}) : prefix_(std::move(prefix)) {}

    // Appends received bytes and returns what is complete, in order. Bytes
    // before a header are raw; a frame is held until all of its L + 4 bytes came.
    std::vector<Item> feed(const std::uint8_t* bytes, std::size_t count);
    // No further bytes came for a while: a held incomplete frame was no frame, so
    // its bytes become raw (complete frames behind its header still count).
    std::vector<Item> flush();
    // True while an incomplete frame (or a lone AA at the end) is held.
    bool holding() const { return !buffer_.empty(); }

private:
    void scan(std::vector<Item>& out, bool final);
    Item classify(Bytes frame) const;

    Bytes prefix_;
    Bytes buffer_;
};

} // namespace sim
