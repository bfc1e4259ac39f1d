/*
 * Builds and parses the DTU link's frames. frameOfBody and buildFrame wrap a body in the header,
 * the length and the additive checksum. FrameScanner keeps the bytes it has not yet consumed and
 * cuts them at each AA 55 header by the announced length, handing back frames, rejected frames and
 * runs of raw bytes in the order they arrived. feed appends bytes and holds an incomplete frame
 * back; flush runs the same scan once more and turns the held bytes into data. The hex helpers
 * convert between text and bytes for options and log lines.
 */
#include "dtu_sim/dtu_frames.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::uint8_t kHeader0 = 0xAA;
constexpr std::uint8_t kHeader1 = 0x55;

// Index of the first AA 55 at or after `from`, or the size when there is none.
std::size_t findHeader(const Bytes& bytes, std::size_t from)
{
    // The bound i + 1 < size keeps a lone AA at the very end from counting as a header, and scan
    // decides what to do with that byte.
    for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == kHeader0 && bytes[i + 1] == kHeader1)
            return i;
    }
    return bytes.size();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Moves the first `count` bytes of `buffer` into `out` as raw data, joined to a
// raw item just before it so that one stretch of raw bytes is one chunk.
void takeRaw(Bytes& buffer, std::size_t count, std::vector<FrameScanner::Item>& out)
{
    if (count == 0)
        return;
    if (out.empty() || out.back().kind != FrameScanner::Kind::Raw)
        out.push_back({FrameScanner::Kind::Raw, {}, 0, {}});
    Bytes& raw = out.back().bytes;
    raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace

// The sum wraps modulo 65536, like the 16-bit checksum field it is compared with.
std::uint16_t additiveSum(const std::uint8_t* bytes, std::size_t count)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}

void appendWord(Bytes& out, std::uint16_t word)
{
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// Example: body 01 02 gives AA 55 00 04 01 02 00 07, because L = 2 + 2 = 4 and 00 + 04 + 01 + 02 =
// 7. The kMaxBody check keeps L at or below 0xFFFF.
Bytes frameOfBody(const Bytes& body)
{
    if (body.size() > kMaxBody)
        throw std::length_error("frame body too long");
    Bytes frame{kHeader0, kHeader1};
    appendWord(frame, static_cast<std::uint16_t>(body.size() + 2));
    frame.insert(frame.end(), body.begin(), body.end());
    appendWord(frame, additiveSum(frame.data() + 2, frame.size() - 2));
    return frame;
}

Bytes buildFrame(std::uint16_t word, const Bytes& data, const Bytes& prefix)
{
    Bytes body = prefix;
    appendWord(body, word);
    body.insert(body.end(), data.begin(), data.end());
    return frameOfBody(body);
}

Bytes hexToBytes(const std::string& text)
{
    Bytes out;
    int high = -1;
    // Blanks are skipped anywhere, even between the two digits of a pair, so "A B" gives AB. high
    // holds a pending first digit, and that digit is lost when no second digit follows.
    for (char c : text) {
        if (c == ' ')
            continue;
        const int v = hexDigit(c);
        if (v < 0)
            throw std::invalid_argument("not a hex digit in \"" + text + "\"");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string hexDump(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        out += ' ';
    }
    return out;
}

std::vector<FrameScanner::Item> FrameScanner::feed(const std::uint8_t* bytes, std::size_t count)
{
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    std::vector<Item> out;
    scan(out, false);
    return out;
}

std::vector<FrameScanner::Item> FrameScanner::flush()
{
    std::vector<Item> out;
    scan(out, true);
    return out;
}

void FrameScanner::scan(std::vector<Item>& out, bool final)
{
    while (!buffer_.empty()) {
        const std::size_t header = findHeader(buffer_, 0);
        if (header == buffer_.size()) {
            // No header. A last AA may be the start of one, so it waits for more.
            const bool keepLast = !final && buffer_.back() == kHeader0;
            takeRaw(buffer_, buffer_.size() - (keepLast ? 1 : 0), out);
            return;
        }
        // Bytes before the header leave as raw first, so that on the next pass the header sits at
        // index 0.
        if (header > 0) {
            takeRaw(buffer_, header, out);
            continue;
        }
        // total is the 2 header bytes, the L bytes and the 2 checksum bytes, so L = 00 04 gives 8.
        // It is SIZE_MAX until the length field has arrived, so a buffer of three bytes or fewer
        // always waits.
        const std::size_t total =
            buffer_.size() >= 4 ? ((std::size_t{buffer_[2]} << 8) | buffer_[3]) + 4 : SIZE_MAX;
        // On flush, only the bytes from this header up to the next AA 55 become raw, and then the
        // loop starts again there. That way a complete frame that began inside the broken one is
        // still found.
        if (buffer_.size() < total) {
            if (!final)
                return;
            // The announced frame never completed: what was held is data.
            takeRaw(buffer_, findHeader(buffer_, 1), out);
            continue;
        }
        // The frame is cut at exactly the announced length, and whatever follows stays in the
        // buffer for the next pass.
        Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
        out.push_back(classify(std::move(frame)));
    }
}

FrameScanner::Item FrameScanner::classify(Bytes frame) const
{
    // length equals the announced L, because scan cut the frame at L + 4 bytes.
    const std::size_t length = frame.size() - 4;
    const std::size_t p = prefix_.size();
    Item item{Kind::Rejected, std::move(frame), 0, {}};
    const Bytes& f = item.bytes;
    // The body must hold at least the prefix and the word, that is L - 2 >= p + 2. Anything
    // shorter is rejected, including an L of 0 or 1, and keeps its bytes for the log.
    if (length < p + 4)
        return item;
    const std::uint16_t sum = static_cast<std::uint16_t>((f[length + 2] << 8) | f[length + 3]);
    // The checksum covers indexes 2 to L + 1, which are the length field and the body.
    if (additiveSum(f.data() + 2, length) != sum)
        return item;
    // A frame whose checksum is right but whose prefix differs is also rejected.
    if (!std::equal(prefix_.begin(), prefix_.end(), f.begin() + 4))
        return item;
    item.kind = Kind::Frame;
    item.word = static_cast<std::uint16_t>((f[4 + p] << 8) | f[5 + p]);
    // The data runs from just after the word up to, but not including, the two checksum bytes.
    item.data.assign(f.begin() + static_cast<std::ptrdiff_t>(6 + p),
                     f.begin() + static_cast<std::ptrdiff_t>(length + 2));
    return item;
}

} // namespace sim
