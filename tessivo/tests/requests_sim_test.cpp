// Every request shape the program sends, checked by a libmodbus RTU slave (the
// transmitter simulator), which answers only frames whose CRC is right.

#include "TransmitterSimulator.h"
#include "modbuscrc.h"
#include "requests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// The client end of the simulator's pty, raw.
struct Line {
    int fd = -1;
    explicit Line(const std::string& path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~Line()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Sends a frame and collects up to `expected` reply bytes.
    std::string Exchange(const std::string& frame, std::size_t expected, int timeoutMs = 1000)
    {
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            ADD_FAILURE() << "write failed";
        std::string reply;
        while (reply.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            char buf[64];
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, expected - reply.size()));
            if (n <= 0)
                break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        return reply;
    }
};

bool CrcOk(const std::string& reply)
{
    return reply.size() >= 4 && ModbusCrc16(std::string_view(reply).substr(0, reply.size() - 2)) ==
                                    reply.substr(reply.size() - 2);
}

TEST(RequestsOnAModbusSlave, EveryShapeGetsAReply)
{
    sim::TransmitterOptions options;
    options.addresses = {1, 17};
    sim::TransmitterSimulator transmitter(options);
    Line line(transmitter.path());

    ReadRequestChoice two;
    ReadRequestChoice nine;
    nine.allData = true;
    ReadRequestChoice four;
    four.temperature = true;
    ReadRequestChoice seventeen;
    seventeen.position = 17;
    const struct {
        const char* name;
        std::string request;
        int registers;
    } shapes[] = {
        {"2 registers", BuildReadRequest(two), 2},
        {"9 registers", BuildReadRequest(nine), 9},
        {"4 registers", BuildReadRequest(four), 4},
        {"6 registers", SixRegisterRequest(1), 6},
        {"transmitter 17", BuildReadRequest(seventeen), 2},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string reply = line.Exchange(s.request, 5 + 2 * s.registers);
        ASSERT_EQ(reply.size(), 5u + 2 * s.registers);
        EXPECT_EQ(reply[0], s.request[0]);
        EXPECT_EQ(reply[1], 0x03);
        EXPECT_EQ(reply[2], 2 * s.registers);
        EXPECT_TRUE(CrcOk(reply));
    }

    // Register 0 is not in the simulator's map: a Modbus exception, still a reply.
    const std::string exception = line.Exchange(CurrentValueRequest(), 5);
    ASSERT_EQ(exception.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(exception[1]), 0x83u);
    EXPECT_TRUE(CrcOk(exception));

    // The slave really checks: a frame with a wrong CRC gets nothing.
    std::string bad = BuildReadRequest(two);
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    EXPECT_EQ(line.Exchange(bad, 9, 300).size(), 0u);
    EXPECT_EQ(transmitter.repliesSent(), 6u);
}

} // namespace
