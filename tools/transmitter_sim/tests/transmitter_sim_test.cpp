// The transmitter simulator against a libmodbus master and against raw frames on its pty.

#include "transmitter_sim/testing/sim_client.h"
#include "transmitter_sim/transmitter_simulator.h"

#include <modbus.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Encoded on the wire as kSampleWords: 10.0f is 0x41200000, 360 is 0x0168, 23 is 0x0017, 3 is
// 0x0003, then the cloud bytes in pairs.
sim::TransmitterRegisters sampleRegisters()
{
    sim::TransmitterRegisters r;
    r.value = 10.0f;
    r.batteryCentivolts = 360;
    r.csq = 23;
    r.alarmFlags = 3;
    r.cloudId = {1, 2, 3, 4, 5, 6, 7, 8};
    return r;
}

sim::TransmitterOptions sampleOptions(std::vector<int> addresses = {1})
{
    sim::TransmitterOptions o;
    o.addresses = std::move(addresses);
    o.registers = sampleRegisters();
    return o;
}

// Registers 0x0016..0x001E of sampleRegisters() as they go on the wire.
const Bytes kSampleWords = {0x41, 0x20, 0x00, 0x00, 0x01, 0x68, 0x00, 0x17, 0x00,
                            0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// The two words of the float value only, which is what a read of 2 registers returns.
const Bytes kValueWords(kSampleWords.begin(), kSampleWords.begin() + 4);

// The CRC bytes are written out literally here and checked against withCrc in
// RawRequestsGetExactReplies.
const Bytes kRead2 = {0x01, 0x03, 0x00, 0x16, 0x00, 0x02, 0x25, 0xCF};
const Bytes kRead9 = {0x01, 0x03, 0x00, 0x16, 0x00, 0x09, 0x64, 0x08};
// Byte count 4 for two registers and 0x12 (18) for nine.
const Bytes kReply2 = withCrc(concat({{0x01, 0x03, 0x04}, kValueWords}));
const Bytes kReply9 = withCrc(concat({{0x01, 0x03, 0x12}, kSampleWords}));

// A libmodbus RTU master connected to the simulator's pty slave.
struct Master {
    modbus_t* ctx = nullptr;

    Master(const std::string& path, int slave)
    {
        // The master opens the pty slave itself on connect, with a one-second response time-out.
        ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
        if (!ctx) {
            ADD_FAILURE() << "modbus_new_rtu failed";
            return;
        }
        modbus_set_slave(ctx, slave);
        modbus_set_response_timeout(ctx, 1, 0);
        // On a failed connect ctx is freed and cleared, so read then reports failure instead of
        // using it.
        if (modbus_connect(ctx) != 0) {
            ADD_FAILURE() << "modbus_connect: " << modbus_strerror(errno);
            modbus_free(ctx);
            ctx = nullptr;
        }
    }
    ~Master()
    {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // The registers read, or the libmodbus error number when the read failed.
    std::vector<std::uint16_t> read(int first, int count, int* error = nullptr) const
    {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        // Cleared so that the error reported belongs to this call only; with no context it stays
        // 0.
        errno = 0;
        const int n = ctx ? modbus_read_registers(ctx, first, count, words.data()) : -1;
        if (error)
            *error = n < 0 ? errno : 0;
        // Anything but exactly count words read gives an empty vector, so empty always means the
        // read failed.
        if (n != count)
            words.clear();
        return words;
    }
};

} // namespace

TEST(TransmitterSimTest, LibmodbusMasterReadsTheRegisterMap)
{
    sim::TransmitterSimulator transmitter(sampleOptions());
    {
        Master master(transmitter.path(), 1);
        // All nine registers from 0x0016 in one request.
        EXPECT_EQ(master.read(0x16, 9),
                  (std::vector<std::uint16_t>{0x4120, 0x0000, 0x0168, 0x0017, 0x0003, 0x0102,
                                              0x0304, 0x0506, 0x0708}));
        EXPECT_EQ(master.read(0x16, 2), (std::vector<std::uint16_t>{0x4120, 0x0000}));
        // 0x15 starts one below the map and 0x1E plus 2 runs one past its end; libmodbus answers
        // both with an illegal-address exception.
        for (const auto& [first, count] : {std::pair{0x15, 2}, std::pair{0x1E, 2}}) {
            SCOPED_TRACE(first);
            int error = 0;
            EXPECT_TRUE(master.read(first, count, &error).empty());
            EXPECT_EQ(error, EMBXILADD);
        }

        sim::TransmitterRegisters changed;
        changed.value = -2.25f;
        changed.batteryCentivolts = 299;
        changed.csq = 5;
        changed.alarmFlags = 2;
        changed.cloudId = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};
        // Changed while the master stays connected; -2.25f is 0xC0100000 and 299 is 0x012B.
        transmitter.setRegisters(changed);
        EXPECT_EQ(master.read(0x16, 9),
                  (std::vector<std::uint16_t>{0xC010, 0x0000, 0x012B, 0x0005, 0x0002, 0xAABB,
                                              0xCCDD, 0xEEFF, 0x0011}));
    }
    // A client that closed the port leaves the simulator serving the next one.
    Master again(transmitter.path(), 1);
    EXPECT_EQ(again.read(0x16, 2), (std::vector<std::uint16_t>{0xC010, 0x0000}));

    // Six replies: the two exception replies count as sent too, besides the four successful reads.
    EXPECT_EQ(transmitter.repliesSent(), 6u);
    const auto requests = transmitter.requests();
    ASSERT_EQ(requests.size(), 6u);
    // libmodbus's request frames are byte-for-byte the literal frames above.
    EXPECT_EQ(requests[0], kRead9);
    EXPECT_EQ(requests[1], kRead2);
}

TEST(TransmitterSimTest, RawRequestsGetExactReplies)
{
    // The test's own CRC reproduces the CRC bytes of the known request frames.
    EXPECT_EQ(withCrc({0x01, 0x03, 0x00, 0x16, 0x00, 0x02}), kRead2);
    EXPECT_EQ(withCrc({0x01, 0x03, 0x00, 0x16, 0x00, 0x09}), kRead9);

    sim::TransmitterSimulator transmitter(sampleOptions());
    SimClient client(transmitter.path());
    ASSERT_TRUE(client.ok());
    const Bytes reply2 = client.exchange(kRead2, 9);
    EXPECT_EQ(hex(reply2), hex(kReply2));
    // Spells out the layout: address 01, function 03, byte count 04, then the words 0x4120 and
    // 0x0000.
    EXPECT_EQ(hex(reply2), "01 03 04 41 20 00 00 " + hex({reply2.end()[-2], reply2.end()[-1]}));
    const Bytes reply9 = client.exchange(kRead9, 23);
    EXPECT_EQ(hex(reply9), hex(kReply9));

    // Two requests in one write are two frames with two replies.
    client.send(concat({kRead2, kRead9}));
    // 32 bytes are the 9-byte reply and the 23-byte reply back to back.
    EXPECT_EQ(hex(client.read(32)), hex(concat({kReply2, kReply9})));
    ASSERT_TRUE(transmitter.waitForRequests(4, 1s));
    EXPECT_EQ(transmitter.requests(),
              (std::vector<std::vector<std::uint8_t>>{kRead2, kRead9, kRead2, kRead9}));
    EXPECT_EQ(transmitter.repliesSent(), 4u);
}

TEST(TransmitterSimTest, HeaderModeWrapsEachReply)
{
    // Two addresses, so the second exchange below can show the header carrying a different
    // address.
    auto options = sampleOptions({1, 2});
    options.header = true;
    sim::TransmitterSimulator transmitter(options);
    SimClient client(transmitter.path());
    ASSERT_TRUE(client.ok());

    // 34 bytes: the 11-byte header and the 23-byte reply.
    const Bytes reply = client.exchange(kRead9, 34);
    EXPECT_EQ(hex(reply), hex(concat({radioHeader(0x01, 23, 0, 23), kReply9})));
    // The second header reply counts on, and carries the address of the slave that answered.
    const Bytes toSecond = withCrc({0x02, 0x03, 0x00, 0x16, 0x00, 0x02});
    // 20 bytes: header with sequence 1 and length 9, then the 9-byte reply.
    EXPECT_EQ(hex(client.exchange(toSecond, 20)),
              hex(concat({radioHeader(0x02, 23, 1, 9),
                          withCrc(concat({{0x02, 0x03, 0x04}, kValueWords}))})));

    // The change applies from the next reply on.
    transmitter.setHeader(false);
    EXPECT_EQ(hex(client.exchange(kRead9, 23)), hex(kReply9));
}

TEST(TransmitterSimTest, BroadcastsAreAnsweredOnlyWhenZeroIsListed)
{
    const Bytes broadcast2 = {0x00, 0x03, 0x00, 0x16, 0x00, 0x02, 0x24, 0x1E};
    ASSERT_EQ(withCrc({0x00, 0x03, 0x00, 0x16, 0x00, 0x02}), broadcast2);
    Bytes badCrc = broadcast2;
    // Flipping the low bit of the CRC's high byte makes the frame fail its CRC.
    badCrc.back() ^= 0x01;

    const Bytes broadcast9 = withCrc({0x00, 0x03, 0x00, 0x16, 0x00, 0x09});
    const Bytes reply2 = withCrc(concat({{0x00, 0x03, 0x04}, kValueWords}));
    const Bytes reply9 = withCrc(concat({{0x00, 0x03, 0x12}, kSampleWords}));

    // Beside the plain cases, the simulator's own broadcast replies give exception 0x02 for a read
    // ending past 0x1E, 0x03 for zero registers and 0x01 for a function other than 0x03.
    struct Case {
        const char* name;
        std::vector<int> addresses;
        bool header;
        Bytes request;
        Bytes reply; // empty: none expected
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"not listed",      {1},    false, broadcast2, {}},
        {"listed",          {1, 0}, false, broadcast2, reply2},
        {"only broadcasts", {0},    false, broadcast2, reply2},
        {"nine registers",  {0, 1}, false, broadcast9, reply9},
        {"with header",     {0, 1}, true,  broadcast2, concat({radioHeader(0x00, 23, 0, 9), reply2})},
        {"bad CRC",         {1, 0}, false, badCrc,     {}},
        {"outside the map", {1, 0}, false, withCrc({0x00, 0x03, 0x00, 0x1E, 0x00, 0x02}),
                                           withCrc({0x00, 0x83, 0x02})},
        {"no registers",    {1, 0}, false, withCrc({0x00, 0x03, 0x00, 0x16, 0x00, 0x00}),
                                           withCrc({0x00, 0x83, 0x03})},
        {"other function",  {1, 0}, false, withCrc({0x00, 0x04, 0x00, 0x16, 0x00, 0x02}),
                                           withCrc({0x00, 0x84, 0x01})},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = sampleOptions(c.addresses);
        options.header = c.header;
        // A new simulator and client per case, so counts start from zero each time.
        sim::TransmitterSimulator transmitter(options);
        SimClient client(transmitter.path());
        ASSERT_TRUE(client.ok());
        client.send(c.request);
        if (c.reply.empty()) {
            // With no reply expected, the frame must still be recorded while no reply is counted.
            EXPECT_TRUE(client.quietFor(250ms));
            EXPECT_TRUE(transmitter.waitForRequests(1, 1s));
            EXPECT_EQ(transmitter.repliesSent(), 0u);
        } else {
            EXPECT_EQ(hex(client.read(c.reply.size())), hex(c.reply));
            EXPECT_EQ(transmitter.repliesSent(), 1u);
        }
    }
}

TEST(TransmitterSimTest, SecondAddressAnswersAndOthersDoNot)
{
    sim::TransmitterSimulator transmitter(sampleOptions({1, 2}));
    SimClient client(transmitter.path());
    ASSERT_TRUE(client.ok());

    EXPECT_EQ(hex(client.exchange(withCrc({0x02, 0x03, 0x00, 0x16, 0x00, 0x02}), 9)),
              hex(withCrc(concat({{0x02, 0x03, 0x04}, kValueWords}))));
    // Address 3 is not in the list, so no reply comes.
    client.send(withCrc({0x03, 0x03, 0x00, 0x16, 0x00, 0x02}));
    EXPECT_TRUE(client.quietFor(250ms));
    // The request for another slave must not swallow the next one.
    EXPECT_EQ(hex(client.exchange(kRead2, 9)), hex(kReply2));
    // Only the two requests for listed addresses were answered.
    EXPECT_EQ(transmitter.repliesSent(), 2u);
}

TEST(TransmitterSimTest, UnansweredRequestsAreRecordedAndServingGoesOn)
{
    struct Case {
        const char* name;
        Bytes request;
        bool silent;
    };
    // The bad CRC differs from kRead2 in its last byte; the truncated frame and the unknown
    // function 0x65 end only by silence; silent mode drops a request that is otherwise valid.
    const std::vector<Case> cases = {
        {"bad CRC", {0x01, 0x03, 0x00, 0x16, 0x00, 0x02, 0x25, 0xCE}, false},
        {"truncated", {0x01, 0x03, 0x00, 0x16, 0x00}, false},
        {"other slave", withCrc({0x05, 0x03, 0x00, 0x16, 0x00, 0x02}), false},
        {"longer than its function says", withCrc({0x01, 0x65, 0x00}), false},
        {"silent", kRead2, true},
    };
    sim::TransmitterSimulator transmitter(sampleOptions());
    SimClient client(transmitter.path());
    ASSERT_TRUE(client.ok());
    // received counts both the case's frame and the following read; answered only the following
    // read.
    std::size_t received = 0;
    std::size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transmitter.setSilent(c.silent);
        client.send(c.request);
        EXPECT_TRUE(client.quietFor(250ms));
        // The case's frame must be recorded even though nothing was sent back.
        ASSERT_TRUE(transmitter.waitForRequests(++received, 1s));
        EXPECT_EQ(hex(transmitter.requests().back()), hex(c.request));
        EXPECT_EQ(transmitter.repliesSent(), answered);

        transmitter.setSilent(false);
        // A normal read after each case shows serving goes on and no leftover bytes prefix the
        // next frame.
        EXPECT_EQ(hex(client.exchange(kRead2, 9)), hex(kReply2));
        ++received;
        ++answered;
    }
    EXPECT_EQ(transmitter.requests().size(), received);
    EXPECT_EQ(transmitter.repliesSent(), answered);
}

TEST(TransmitterSimTest, RejectsAddressesOutsideTheRange)
{
    // An empty list, 248, -1 and 300 are all refused by the constructor.
    for (const auto& addresses : std::vector<std::vector<int>>{{}, {248}, {-1}, {1, 300}}) {
        SCOPED_TRACE(testing::PrintToString(addresses));
        EXPECT_THROW(sim::TransmitterSimulator{sampleOptions(addresses)}, std::runtime_error);
    }
}
