#pragma once
// The client side of the simulator's pty for tests: opened the way the serial component opens a
// port (exclusive, raw), plus a CRC-16/MODBUS written from its catalogue definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS as catalogued: poly 0x8005, init 0xFFFF, input and output reflected, no final
// XOR. Computed MSB-first on reflected bytes, a different route from the simulator's.
inline std::uint16_t testCrc(const Bytes& data)
{
    auto reflect = [](std::uint32_t v, int bits) {
        std::uint32_t r = 0;
        for (int i = 0; i < bits; ++i)
            if (v & (1u << i))
                r |= 1u << (bits - 1 - i);
        return r;
    };
    std::uint32_t crc = 0xFFFF;
    for (const std::uint8_t b : data) {
        crc ^= reflect(b, 8) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(reflect(crc, 16));
}

// The bytes followed by their CRC, low byte first.
inline Bytes withCrc(Bytes data)
{
    const std::uint16_t crc = testCrc(data);
    data.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    data.push_back(static_cast<std::uint8_t>(crc >> 8));
    return data;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The radio-module header before a reply: fixed fields, then the sum of the first ten bytes.
inline Bytes radioHeader(std::uint8_t address, std::uint8_t csq, std::uint8_t sequence,
                         std::uint8_t length)
{
    Bytes h = {0xAA, 0x55, 0x01, 0x00, address, 0x00, csq, sequence, 0x00, length};
    std::uint8_t sum = 0;
    for (const std::uint8_t b : h)
        sum = static_cast<std::uint8_t>(sum + b);
    h.push_back(sum);
    return h;
}

inline std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

class SimClient {
public:
    explicit SimClient(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
            return;
        }
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::ioctl(fd_, TIOCEXCL), 0);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~SimClient()
    {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
    }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool ok() const { return fd_ >= 0; }

    void send(const Bytes& bytes) const
    {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes came or the time-out passed; each wait blocks in poll.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        return out;
    }

    // Sends a request and reads a reply of the expected length, then checks that nothing follows.
    Bytes exchange(const Bytes& request, std::size_t replyLength) const
    {
        send(request);
        Bytes reply = read(replyLength);
        EXPECT_TRUE(read(1, std::chrono::milliseconds(30)).empty()) << "bytes beyond the reply";
        return reply;
    }

    // True when no byte arrives within the wait.
    bool quietFor(std::chrono::milliseconds wait) const { return read(1, wait).empty(); }

private:
    int fd_ = -1;
};
