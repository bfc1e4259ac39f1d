// Every request shape the program sends, checked by a libmodbus RTU slave (the
// transmitter simulator), which answers only frames whose CRC is right.

#include "core/modbuscrc.h"
#include "core/requests.h"
#include "transmitter_sim/testing/sim_client.h"
#include "transmitter_sim/transmitter_simulator.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace tessivo {
namespace {

Bytes Frame(const std::string& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The CRC of the program's own routine over all but the last two bytes.
bool CrcOk(const Bytes& reply)
{
    if (reply.size() < 4)
        return false;
    const std::string text(reply.begin(), reply.end());
    return ModbusCrc16(std::string_view(text).substr(0, text.size() - 2)) ==
           text.substr(text.size() - 2);
}

TEST(RequestsOnAModbusSlave, EveryShapeGetsAReply)
{
    sim::TransmitterOptions options;
    options.addresses = {1, 17};
    sim::TransmitterSimulator transmitter(options);
    SimClient line(transmitter.path());
    ASSERT_TRUE(line.ok());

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
        const Bytes reply = line.exchange(Frame(s.request), 5 + 2 * s.registers);
        ASSERT_EQ(reply.size(), 5u + 2 * s.registers);
        EXPECT_EQ(reply[0], static_cast<std::uint8_t>(s.request[0]));
        EXPECT_EQ(reply[1], 0x03);
        EXPECT_EQ(reply[2], 2 * s.registers);
        EXPECT_TRUE(CrcOk(reply));
    }

    // Register 0 is not in the simulator's map: a Modbus exception, still a reply.
    const Bytes exception = line.exchange(Frame(CurrentValueRequest()), 5);
    ASSERT_EQ(exception.size(), 5u);
    EXPECT_EQ(exception[1], 0x83);
    EXPECT_TRUE(CrcOk(exception));

    // The slave really checks: a frame with a wrong CRC gets nothing.
    Bytes bad = Frame(BuildReadRequest(two));
    bad.back() ^= 0x01;
    line.send(bad);
    EXPECT_TRUE(line.quietFor(300ms));
    EXPECT_EQ(transmitter.repliesSent(), 6u);
}

} // namespace
} // namespace tessivo
