// The DTU simulator driven as a peer: the test opens the pty slave raw or
// connects to 127.0.0.1, as Orvane does, and checks the bytes that come back.
// Expected frames are written out byte by byte (checksums worked by hand).

#include "dtu_sim/dtu_simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using sim::DtuFault;
using sim::DtuOptions;
using sim::DtuSimulator;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Starts DtuSimulator instances and talks to them as the far side would, either as a raw pty slave
// or as a TCP client. Requests are built by request(), and replies are compared byte by byte as
// hex text so that failures print readably. Peer does the I/O with poll-bounded reads, and
// runExchanges drives tables of request and reply and then checks for silence. The simulator's
// accessors and waitFor* calls confirm what it recorded. Other tests check the simulator against
// the example definition files and script, and run the dtu-sim program as a child process until
// SIGTERM; environ is declared here for posix_spawn.
extern char** environ;

namespace {

// "AA 55 00 04" to bytes.
Bytes hex(const std::string& text)
{
    Bytes out;
    // Takes two digits at a time and skips single blanks between pairs. The text must consist of
    // whole pairs: a lone trailing digit fails i + 1 < size and is dropped, and a pair that is not
    // hex makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A request frame, built here independently of the simulator's own code.
Bytes request(std::uint16_t word, const Bytes& data = {})
{
    // L counts everything after itself: the two-byte word, the data and the two checksum bytes,
    // hence data size plus 4.
    const std::size_t length = data.size() + 4;
    Bytes f{0xAA,
            0x55,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    // The checksum is the plain sum of every byte from L onward (AA 55 excluded), stored high byte
    // first. For example, request(0xE010) sums 00+04+E0+10 = 0xF4 and so ends in 00 F4.
    unsigned sum = 0;
    for (std::size_t i = 2; i < f.size(); ++i)
        sum += f[i];
    f.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return f;
}

// Both are bare frames with word 00F0 or 00F1 and no data; their checksums are 04+F0 = F4 and
// 04+F1 = F5.
const Bytes kAccepted = hex("AA 55 00 04 00 F0 00 F4");
const Bytes kRefused = hex("AA 55 00 04 00 F1 00 F5");

// Each byte becomes two hex digits and a blank, so EXPECT_EQ failures print readable bytes; empty
// input gives "".
std::string show(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

// The far side: a pty slave opened raw, or a TCP client on 127.0.0.1. Reads
// wait in poll() with the time that is left; nothing spins.
class Peer {
public:
    static Peer pty(const std::string& path)
    {
        // The descriptor is non-blocking so reads never hang; chunks() polls first and retries on
        // EAGAIN. Raw mode stops the terminal line discipline from echoing or rewriting bytes such
        // as CR and LF. A failed open leaves fd_ at -1, so ok() is false.
        Peer p(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        termios t{};
        if (p.fd_ >= 0 && ::tcgetattr(p.fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(p.fd_, TCSANOW, &t);
        }
        return p;
    }
    static Peer tcp(std::uint16_t port)
    {
        Peer p(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        // This is a blocking connect. On failure the socket is closed and fd_ set to -1, so
        // callers must check ok().
        if (::connect(p.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(p.fd_);
            p.fd_ = -1;
        }
        return p;
    }
    // The moved-from Peer is left with -1, so only one destructor closes the descriptor.
    Peer(Peer&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~Peer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    void send(const Bytes& bytes) const
    {
        // ASSERT_EQ here aborts only this helper, not the calling test, and a short write is
        // reported as a failure.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came or the time ran out; each arrival is kept
    // with its time. `eof` is set when the other side closed.
    std::vector<std::pair<Clock::time_point, Bytes>>
    chunks(std::size_t count, std::chrono::milliseconds timeout, bool* eof = nullptr) const
    {
        std::vector<std::pair<Clock::time_point, Bytes>> out;
        std::size_t got = 0;
        const auto end = Clock::now() + timeout;
        while (got < count) {
            // The remaining time is rounded up, so a remainder under a millisecond still polls
            // once instead of ending the loop as 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // The pty is non-blocking, so a wake-up that finds no data is retried within the
            // remaining time.
            if (n < 0 && errno == EAGAIN)
                continue;
            // Both 0 (the other side closed) and any other error end the read and count as end of
            // stream.
            if (n <= 0) {
                if (eof)
                    *eof = true;
                break;
            }
            out.push_back({Clock::now(), Bytes(buffer, buffer + n)});
            got += static_cast<std::size_t>(n);
        }
        return out;
    }
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const
    {
        Bytes all;
        for (const auto& c : chunks(count, timeout))
            all.insert(all.end(), c.second.begin(), c.second.end());
        return all;
    }
    // Whatever arrives within the window (for checks that nothing comes).
    Bytes quiet(std::chrono::milliseconds window = 200ms) const { return read(SIZE_MAX, window); }

private:
    explicit Peer(int fd) : fd_(fd) {}
    int fd_;
};

DtuOptions ptyOnly()
{
    DtuOptions o;
    o.pty = true;
    return o;
}

// tcpPort 0 lets each simulator bind any free port, so BadOptionsThrow can reuse a port it knows
// is already bound.
DtuOptions tcpOnly()
{
    DtuOptions o;
    o.pty = false;
    o.tcp = true;
    o.tcpPort = 0;
    return o;
}

struct Exchange {
    const char* what;
    Bytes request;
    Bytes reply;
};

void runExchanges(const Peer& peer, const std::vector<Exchange>& exchanges)
{
    // Reads exactly the reply's length, so one extra byte would stay unread and be caught by the
    // final quiet check. SCOPED_TRACE labels each failure with the exchange's text.
    for (const Exchange& x : exchanges) {
        SCOPED_TRACE(x.what);
        peer.send(x.request);
        EXPECT_EQ(show(peer.read(x.reply.size())), show(x.reply));
    }
    EXPECT_EQ(show(peer.quiet(100ms)), "") << "nothing beyond the replies";
}

TEST(DtuSimCommands, AnswersTheDeviceCommands)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Each request is answered before the next one is sent, so the recorded frames line up with
    // this table one to one. For example, the signal read returns one data byte, 15 (the default
    // 21); L is 5 and the checksum is 00+05+E0+23+15 = 0x11D.
    const std::vector<Exchange> exchanges = {
        {"reset", hex("AA 55 00 04 E0 10 00 F4"), kAccepted},
        {"signal 21", hex("AA 55 00 04 E0 23 01 07"), hex("AA 55 00 05 E0 23 15 01 1D")},
        {"select channel 1", hex("AA 55 00 05 E0 50 01 01 36"), kAccepted},
        {"select channel without data", request(0xE050), kRefused},
        {"version", request(0xE012),
         hex("AA 55 00 10 E0 12 44 54 55 2D 53 49 4D 20 56 31 2E 30 04 0A")},
        {"state read", request(0xE004), hex("AA 55 00 05 E0 04 05 00 EE")},
        {"state set 2", request(0xE004, {0x02}), kAccepted},
        {"work mode 1", request(0xE022, concat({0x01}, ascii("ABCDEFGHIJKLM"))), kAccepted},
        {"work mode, code not letters", request(0xE022, concat({0x02}, ascii("ABCDEFGHIJKL1"))),
         kRefused},
        {"work mode 3", request(0xE022, concat({0x03}, ascii("ABCDEFGHIJKLM"))), kRefused},
        {"restore defaults", request(0xE011), kAccepted},
    };
    runExchanges(peer, exchanges);
    // Restore defaults comes last, yet the channel, state and work mode set earlier are still
    // expected afterwards.
    EXPECT_EQ(dtu.channel(), 1);
    EXPECT_EQ(dtu.state(), 2);
    EXPECT_EQ(dtu.workMode(), 1);

    const auto frames = dtu.frames();
    // Refused frames are still valid frames, so every exchange is recorded. Index 2 is the channel
    // select, kept with its data and its raw bytes.
    ASSERT_EQ(frames.size(), exchanges.size());
    EXPECT_EQ(frames[2].command, 0xE050);
    EXPECT_EQ(frames[2].data, Bytes{0x01});
    EXPECT_EQ(frames[2].raw, hex("AA 55 00 05 E0 50 01 01 36"));
    EXPECT_LE(frames[1].at, frames[2].at);
    EXPECT_GE(dtu.lastReplyEnd(), frames.back().at);
}

TEST(DtuSimCommands, ClockIsReadAndSet)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // The clock is set before the first read, so the reply carries this text; L = 0x17 = 23 covers
    // the word, the 19 characters and the checksum.
    dtu.setClock("2023-01-02 03:04:05");
    runExchanges(peer,
                 {
                     {"read", request(0x700E),
                      hex("AA 55 00 17 70 0E 32 30 32 33 2D 30 31 2D 30 32 20 30 33 3A 30 34 3A "
                          "30 35 04 39")},
                     {"set", request(0x700D, ascii("2024-05-06 07:08:09")), kAccepted},
                     {"set month 13", request(0x700D, ascii("2024-13-06 07:08:09")), kRefused},
                     {"set, no blank", request(0x700D, ascii("2024-05-06T07:08:09")), kRefused},
                     {"set, 18 characters", request(0x700D, ascii("2024-05-06 07:08:0")), kRefused},
                 });
    // Only the accepted set is kept; month 13, a T in place of the blank and an 18-character text
    // are all refused. The read-back reply is 4 header bytes plus L 23, so 27 bytes, and the text
    // runs from byte 6 to size - 2.
    EXPECT_EQ(dtu.clock(), "2024-05-06 07:08:09");
    peer.send(request(0x700E));
    const Bytes reply = peer.read(27);
    ASSERT_EQ(reply.size(), 27u);
    EXPECT_EQ(std::string(reply.begin() + 6, reply.end() - 2), "2024-05-06 07:08:09");
}

TEST(DtuSimParameters, ReadAllAndSetOverTcp)
{
    DtuSimulator dtu(tcpOnly());
    const Peer peer = Peer::tcp(dtu.tcpPort());
    ASSERT_TRUE(peer.ok());
    // The six-byte login must come before any frame on this connection is served.
    peer.send(ascii("123456"));
    dtu.setParam(0x0030, ascii("ABCD"));
    dtu.setParam(0x0041, {0xC0, 0xA8, 0x01, 0x01});
    // A set frame uses the parameter number as its command word. Read replies carry records made
    // of a two-byte length, the number and the value. On channel 0 the read uses the script's word
    // 7020, and the reply's word is 7021.
    runExchanges(
        peer,
        {
            {"read two on a channel above 0", hex("AA 55 00 08 70 00 00 30 00 41 00 E9"),
             hex("AA 55 00 14 F0 00 00 06 00 30 41 42 43 44 00 06 00 41 C0 A8 01 01 03 "
                 "F5")},
            {"a number it does not know gets no record", request(0x7000, {0x00, 0x99}),
             hex("AA 55 00 04 F0 00 00 F4")},
            {"set 0041", hex("AA 55 00 08 00 41 C0 A8 01 02 01 B4"), kAccepted},
            {"select channel 0", hex("AA 55 00 05 E0 50 00 01 35"), kAccepted},
            {"read on channel 0 with the script's words", hex("AA 55 00 06 70 20 01 01 00 98"),
             hex("AA 55 00 09 70 21 00 03 01 01 05 00 A4")},
        });
    EXPECT_EQ(dtu.param(0x0041), (Bytes{0xC0, 0xA8, 0x01, 0x02}));

    // Restoring the defaults brings the factory table back.
    peer.send(request(0xE011));
    EXPECT_EQ(peer.read(8), kAccepted);
    EXPECT_EQ(dtu.param(0x0041), sim::defaultParams().at(0x0041));
    EXPECT_TRUE(dtu.param(0x0099).empty());
}

TEST(DtuSimFaults, EachFaultOnItsCommandWord)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // L 6 covers the word, two data bytes and the checksum, and the checksum is 00+06+00+41+01+02
    // = 0x4A.
    const Bytes set = hex("AA 55 00 06 00 41 01 02 00 4A"); // parameter 0041 := 01 02
    struct Case {
        DtuFault fault;
        std::chrono::milliseconds delay;
        Bytes reply; // empty: none
        bool stored;
    };
    // stored says whether 01 02 must have replaced the EE written before each case. Silent and
    // Refuse keep EE; every other fault still stores the value and only changes the reply.
    // BadChecksum and WrongLength each differ from kAccepted in one byte, and StrayBytes puts 00
    // 0D 0A in front of it.
    const Case cases[] = {
        {DtuFault::None, 0ms, kAccepted, true},
        {DtuFault::Silent, 0ms, {}, false},
        {DtuFault::Refuse, 0ms, kRefused, false},
        {DtuFault::BadChecksum, 0ms, hex("AA 55 00 04 00 F0 00 F5"), true},
        {DtuFault::StrayBytes, 0ms, hex("00 0D 0A AA 55 00 04 00 F0 00 F4"), true},
        {DtuFault::WrongLength, 0ms, hex("AA 55 00 05 00 F0 00 F5"), true},
        {DtuFault::Split, 80ms, kAccepted, true},
        {DtuFault::Late, 300ms, kAccepted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        dtu.setParam(0x0041, {0xEE});
        dtu.setFault(0x0041, c.fault, c.delay);
        const std::size_t before = dtu.frames().size();
        const auto sent = Clock::now();
        peer.send(set);
        // Waiting until the frame is recorded before reading means a case with no reply needs only
        // the short 200 ms window.
        ASSERT_TRUE(dtu.waitForFrames(before + 1, 2000ms));
        const auto chunks = peer.chunks(c.reply.empty() ? SIZE_MAX : c.reply.size(),
                                        c.reply.empty() ? 200ms : 2000ms);
        Bytes got;
        for (const auto& [at, bytes] : chunks)
            got.insert(got.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(show(got), show(c.reply));
        EXPECT_EQ(dtu.param(0x0041), (c.stored ? Bytes{0x01, 0x02} : Bytes{0xEE}));
        // With an 80 ms pause, a spread of at least 100 ms between the first and last arrival
        // needs more than one pause, so at least three fragments.
        if (c.fault == DtuFault::Split) {
            ASSERT_GE(chunks.size(), 2u) << "the reply came in fragments";
            EXPECT_GE(chunks.back().first - chunks.front().first, 100ms);
        }
        // sent is taken before the write. The first byte must come at least 250 ms later, which is
        // less than the 300 ms delay, while the simulator's own timestamps must show the full 300
        // ms.
        if (c.fault == DtuFault::Late) {
            ASSERT_FALSE(chunks.empty());
            EXPECT_GE(chunks.front().first - sent, 250ms);
            EXPECT_GE(dtu.lastReplyEnd() - dtu.frames().back().at, 300ms);
        }
    }
    // A fault belongs to its word only, and clearing ends it.
    dtu.setFault(0x0041, DtuFault::Silent);
    peer.send(request(0xE010));
    EXPECT_EQ(peer.read(8), kAccepted);
    dtu.clearFaults();
    peer.send(set);
    EXPECT_EQ(peer.read(8), kAccepted);
}

TEST(DtuSimStream, CutsFramesFromRawBytes)
{
    struct Case {
        const char* what;
        std::vector<Bytes> writes; // sent with a short pause between them
        Bytes out;                 // everything that comes back
        std::size_t frames, rejected, rawBytes;
    };
    // The byte sum of 00 04 E0 10 is 00 F4, so a frame ending in E0 14 is rejected and gets no
    // answer. An L of 0x10 followed by one byte never completes, so all five bytes end up as raw
    // data and are echoed. An L of 2 leaves no room for a word, so that frame is rejected.
    const Case cases[] = {
        {"a checksum over 16-bit words is not this link's checksum",
         {hex("AA 55 00 04 E0 10 E0 14")},
         {},
         0,
         1,
         0},
        {"a frame in two writes", {hex("AA 55 00"), hex("04 E0 10 00 F4")}, kAccepted, 1, 0, 0},
        {"raw bytes before a frame are echoed, the frame answered",
         {concat(ascii("xy"), request(0xE010))},
         concat(ascii("xy"), kAccepted),
         1,
         0,
         2},
        {"two frames in one write",
         {concat(request(0xE010), request(0xE050, {0x02}))},
         concat(kAccepted, kAccepted),
         2,
         0,
         0},
        {"a header that never completes becomes raw data",
         {hex("AA 55 00 10 41")},
         hex("AA 55 00 10 41"),
         0,
         0,
         5},
        {"an L too short for a command word", {hex("AA 55 00 02 00 02")}, {}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh simulator per case starts every count at zero; the writes go out 50 ms apart as
        // separate writes on the pty.
        DtuSimulator dtu(ptyOnly());
        const Peer peer = Peer::pty(dtu.ptyPath());
        ASSERT_TRUE(peer.ok());
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(50ms);
            peer.send(c.writes[i]);
        }
        // The waits run first so that the counts are final before the reads and the count checks.
        EXPECT_TRUE(dtu.waitForFrames(c.frames, 2000ms));
        EXPECT_TRUE(dtu.waitForRejected(c.rejected, 2000ms));
        EXPECT_TRUE(dtu.waitForRawBytes(c.rawBytes, 2000ms));
        EXPECT_EQ(show(peer.read(c.out.size())), show(c.out));
        // When nothing is expected, the longer window is watched; otherwise a short window shows
        // that nothing follows the reply.
        EXPECT_EQ(show(peer.quiet(c.out.empty() ? 200ms : 50ms)), "");
        EXPECT_EQ(dtu.frames().size(), c.frames);
        EXPECT_EQ(dtu.rejectedFrames(), c.rejected);
    }
}

TEST(DtuSimStream, PrefixIsCheckedAndStripped)
{
    DtuOptions o = ptyOnly();
    o.prefixHex = "0102";
    DtuSimulator dtu(o);
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Replies carry no prefix.
    peer.send(hex("AA 55 00 06 01 02 E0 23 01 0C"));
    EXPECT_EQ(show(peer.read(9)), show(hex("AA 55 00 05 E0 23 15 01 1D")));
    ASSERT_EQ(dtu.frames().size(), 1u);
    EXPECT_EQ(dtu.frames()[0].command, 0xE023);
    EXPECT_TRUE(dtu.frames()[0].data.empty());

    // This frame has a correct checksum (0x110) but the wrong prefix; it and the following frame
    // without any prefix are both rejected, with no reply.
    peer.send(hex("AA 55 00 06 03 04 E0 23 01 10")); // another prefix
    peer.send(request(0xE023));                      // none
    EXPECT_TRUE(dtu.waitForRejected(2, 2000ms));
    EXPECT_EQ(show(peer.quiet()), "");
    EXPECT_EQ(dtu.frames().size(), 1u);
}

TEST(DtuSimRaw, EchoIsAnOption)
{
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo);
        DtuOptions o = ptyOnly();
        o.echoRaw = echo;
        DtuSimulator dtu(o);
        const Peer peer = Peer::pty(dtu.ptyPath());
        ASSERT_TRUE(peer.ok());
        const Bytes text = concat(ascii("hello\r\n"), {0x00, 0xFF});
        peer.send(text);
        // rawReceived must hold every byte, including 00 and FF, whether or not echo is on; only
        // what comes back to the peer differs.
        ASSERT_TRUE(dtu.waitForRawBytes(text.size(), 2000ms));
        Bytes received;
        for (const Bytes& chunk : dtu.rawReceived())
            received = concat(received, chunk);
        EXPECT_EQ(received, text);
        EXPECT_EQ(show(echo ? peer.read(text.size()) : peer.quiet()), show(echo ? text : Bytes{}));
    }
}

TEST(DtuSimTcp, LoginGatesEachConnection)
{
    DtuSimulator dtu(tcpOnly());
    ASSERT_NE(dtu.tcpPort(), 0);
    const Peer good = Peer::tcp(dtu.tcpPort());
    const Peer wrong = Peer::tcp(dtu.tcpPort());
    ASSERT_TRUE(good.ok() && wrong.ok());
    // Both connections are counted before either has logged in.
    ASSERT_TRUE(dtu.waitForTcpConnections(2, 2000ms));

    // The login may come split over writes, and a frame may follow it in the same write.
    good.send(ascii("123"));
    std::this_thread::sleep_for(30ms);
    good.send(concat(ascii("456"), request(0xE010)));
    EXPECT_EQ(good.read(8), kAccepted);

    // The wrong login is recorded, but the connection then gets no replies, and neither its frame
    // nor its raw bytes are recorded.
    wrong.send(concat(ascii("654321"), request(0xE010)));
    wrong.send(ascii("raw"));
    ASSERT_TRUE(dtu.waitForLogins(2, 2000ms));
    EXPECT_EQ(show(wrong.quiet()), "") << "no answer without the right login";
    // Logins are listed in arrival order, and the good connection completed its login first.
    EXPECT_EQ(dtu.logins(), (std::vector<std::string>{"123456", "654321"}));
    EXPECT_EQ(dtu.frames().size(), 1u);
    EXPECT_TRUE(dtu.rawReceived().empty());

    // Unsolicited bytes reach the logged-in connection only.
    dtu.sendUnsolicited({0x01, 0x02, 0x03});
    EXPECT_EQ(good.read(3), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(show(wrong.quiet(100ms)), "");

    // dropTcpConnections returns only after the connections are closed, so the count is 0 at once
    // and the peer reads end of stream.
    dtu.dropTcpConnections();
    EXPECT_EQ(dtu.tcpConnections(), 0u);
    bool eof = false;
    good.chunks(1, 2000ms, &eof);
    EXPECT_TRUE(eof) << "the DTU ended the connection";

    // A connection the peer ends is counted out.
    {
        // This Peer is closed at the end of the block, and the simulator must notice and count the
        // connection out.
        const Peer again = Peer::tcp(dtu.tcpPort());
        ASSERT_TRUE(dtu.waitForTcpConnections(1, 2000ms));
    }
    EXPECT_TRUE(dtu.waitForTcpConnections(0, 2000ms));
}

TEST(DtuSimRaw, UnsolicitedBytesOnThePty)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // AA 55 inside unsolicited bytes is passed through as given.
    const Bytes push = concat(ascii("ALARM"), {0xAA, 0x55});
    dtu.sendUnsolicited(push);
    EXPECT_EQ(peer.read(push.size()), push);
}

TEST(DtuSimSockets, CreateConnectSendReceiveClose)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Socket commands name a socket by its local port, here FD E8 = 65000.
    const Bytes socket = {0xFD, 0xE8}; // 65000
    // Create data is the protocol byte (01, TCP), the local port, the remote port 13 88 = 5000 and
    // the four address bytes 7F 00 00 01. Creating again on the same port, creating without an
    // address and sending before connect are all refused. The peer echoes what is sent, so the
    // first receive returns the port plus "ab", and the second returns the port alone.
    runExchanges(
        peer, {
                  {"create TCP 65000 -> 127.0.0.1:5000",
                   request(0x0060, hex("01 FD E8 13 88 7F 00 00 01")), kAccepted},
                  {"create again on the same port",
                   request(0x0060, hex("01 FD E8 13 88 7F 00 00 01")), kRefused},
                  {"create without an address", request(0x0060, hex("00 00 10 13 88")), kRefused},
                  {"send before connect", request(0x0062, concat(socket, ascii("ab"))), kRefused},
                  {"connect", request(0x0061, socket), kAccepted},
                  {"send", request(0x0062, concat(socket, ascii("ab"))), kAccepted},
                  {"receive what the peer echoed", request(0x0063, socket),
                   hex("AA 55 00 07 A2 FD E8 61 62 03 51")},
                  {"receive with nothing left", request(0x0063, socket),
                   hex("AA 55 00 05 A2 FD E8 02 8C")},
                  {"disconnect", request(0x0064, socket), kAccepted},
                  {"close", request(0x0065, socket), kAccepted},
                  {"receive on a closed socket", request(0x0063, socket), kRefused},
              });
    EXPECT_TRUE(dtu.sockets().empty());
}

TEST(DtuSimSetup, BadOptionsThrow)
{
    DtuOptions shortLogin = tcpOnly();
    shortLogin.login = "12345";
    // Each bad option must throw from the constructor: a five-byte login, a prefix that is not
    // hex, and a TCP port that another simulator already holds.
    EXPECT_THROW(DtuSimulator{shortLogin}, std::runtime_error);
    DtuOptions badPrefix = ptyOnly();
    badPrefix.prefixHex = "0G";
    EXPECT_THROW(DtuSimulator{badPrefix}, std::runtime_error);

    DtuSimulator first(tcpOnly());
    DtuOptions samePort = tcpOnly();
    samePort.tcpPort = first.tcpPort();
    EXPECT_THROW(DtuSimulator{samePort}, std::runtime_error);
}

TEST(DtuSimParameters, EachChannelServesItsList)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Reads on the main channel answer only numbers the main list holds: 0041 but not 0101. A set
    // on channel 0 goes to the extended list only. Channel 1 has no list, so it answers reads with
    // no records and refuses sets.
    EXPECT_EQ(dtu.channel(), 2) << "the DTU starts on the main list's channel";
    runExchanges(
        peer,
        {
            {"main list: 0041 is there, 0101 is not", hex("AA 55 00 08 70 00 00 41 01 01 00 BB"),
             hex("AA 55 00 0C F0 00 00 06 00 41 C0 A8 01 01 02 AD")},
            {"set 0041 := 0A000001", hex("AA 55 00 08 00 41 0A 00 00 01 00 54"), kAccepted},
            {"read back the new value", request(0x7000, {0x00, 0x41}),
             hex("AA 55 00 0C F0 00 00 06 00 41 0A 00 00 01 01 4E")},
            {"set 0041 := C0A80101", hex("AA 55 00 08 00 41 C0 A8 01 01 01 B3"), kAccepted},
            {"read back", request(0x7000, {0x00, 0x41}),
             hex("AA 55 00 0C F0 00 00 06 00 41 C0 A8 01 01 02 AD")},
            {"select channel 0", hex("AA 55 00 05 E0 50 00 01 35"), kAccepted},
            {"extended list with the script's words", hex("AA 55 00 08 70 20 00 41 01 01 00 DB"),
             hex("AA 55 00 09 70 21 00 03 01 01 05 00 A4")},
            {"set 0101 := 07 on channel 0", hex("AA 55 00 05 01 01 07 00 0E"), kAccepted},
            {"read back", request(0x7020, {0x01, 0x01}),
             hex("AA 55 00 09 70 21 00 03 01 01 07 00 A6")},
            {"select channel 1", hex("AA 55 00 05 E0 50 01 01 36"), kAccepted},
            {"a channel without a list: no records", request(0x7000, {0x00, 0x41}),
             hex("AA 55 00 04 F0 00 00 F4")},
            {"and no set", request(0x0041, {0x01}), kRefused},
        });
    // The last set wrote C0A80101 back, so 0041 in the main list ends as it began.
    EXPECT_EQ(dtu.param(0x0041), (Bytes{0xC0, 0xA8, 0x01, 0x01}));
    EXPECT_EQ(dtu.param(0x0101, sim::ParamList::Extended), Bytes{0x07});
    EXPECT_TRUE(dtu.param(0x0101).empty()) << "the set stayed in the extended list";

    // Restoring the defaults brings both lists back.
    peer.send(request(0xE011));
    EXPECT_EQ(peer.read(8), kAccepted);
    EXPECT_EQ(dtu.param(0x0101, sim::ParamList::Extended), Bytes{0x05});
}

TEST(DtuSimParameters, MainChannelIsAnOption)
{
    DtuOptions o = ptyOnly();
    // With both lists on channel 0, one read returns 0042 from the main list and 0103 from the
    // extended list. Each record has length 00 04, for its two-byte value.
    o.mainChannel = 0; // both lists behind channel 0
    DtuSimulator dtu(o);
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(dtu.channel(), 0);
    // 0042 from the main list, 0103 from the extended one.
    runExchanges(peer, {{"read both lists on channel 0", request(0x7020, hex("00 42 01 03")),
                         hex("AA 55 00 10 70 21 00 04 00 42 17 70 00 04 01 03 00 64 01 DA")}});
}

TEST(DtuSimParameters, GeneratedParametersForLongReads)
{
    DtuOptions o = ptyOnly();
    o.generatedParams = 1000;
    DtuSimulator dtu(o);
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    Bytes numbers;
    // Asks for the 1000 numbers 1000 to 13E7 (hex), two bytes each, in a single read.
    for (std::size_t i = 0; i < 1000; ++i) {
        numbers.push_back(static_cast<std::uint8_t>((0x1000 + i) >> 8));
        numbers.push_back(static_cast<std::uint8_t>((0x1000 + i) & 0xFF));
    }
    peer.send(request(0x7000, numbers));
    // Each record is 8 bytes: length 00 06, the number and four value bytes. Header and checksum
    // add 8 more, giving 8008 bytes, and L = 8000 + 4 = 8004 = 0x1F44.
    const Bytes reply = peer.read(1000 * 8 + 8, 5000ms);
    ASSERT_EQ(reply.size(), 1000u * 8 + 8);
    EXPECT_EQ(show(Bytes(reply.begin(), reply.begin() + 6)), show(hex("AA 55 1F 44 F0 00")));
    // The checksum is recomputed over every byte from L up to the byte before the checksum.
    unsigned sum = 0;
    for (std::size_t i = 2; i + 2 < reply.size(); ++i)
        sum += reply[i];
    EXPECT_EQ(reply[reply.size() - 2], (sum >> 8) & 0xFF);
    EXPECT_EQ(reply.back(), sum & 0xFF);
    // Index 258 = 0x0102 checks that the value's high byte is filled in as well.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{258}, std::size_t{999}}) {
        SCOPED_TRACE(i);
        const Bytes record(reply.begin() + 6 + 8 * i, reply.begin() + 14 + 8 * i);
        EXPECT_EQ(show(record),
                  show({0x00, 0x06, static_cast<std::uint8_t>((0x1000 + i) >> 8),
                        static_cast<std::uint8_t>((0x1000 + i) & 0xFF), 0x00, 0x00,
                        static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)}));
    }
    EXPECT_EQ(sim::generatedParamNumber(999), 0x13E7);
    EXPECT_EQ(sim::generatedParamValue(999), hex("00 00 03 E7"));

    DtuOptions tooMany = ptyOnly();
    tooMany.generatedParams = sim::kMaxGeneratedParams + 1;
    EXPECT_THROW(DtuSimulator{tooMany}, std::runtime_error);
}

TEST(DtuSimFaults, FaultsOnReadAndButtonWords)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Faults on a read word and on the relay word act as they do on a set word. The bad-checksum
    // reply differs from the true reply only in its last byte, AE instead of AD.
    dtu.setFault(0x7000, DtuFault::BadChecksum);
    dtu.setFault(0x7031, DtuFault::Refuse);
    dtu.setFault(0x0050, DtuFault::Silent);
    runExchanges(peer, {
                           {"read with a bad checksum", request(0x7000, {0x00, 0x41}),
                            hex("AA 55 00 0C F0 00 00 06 00 41 C0 A8 01 01 02 AE")},
                           {"relay refused", request(0x7031, {0x01, 0x01}), kRefused},
                       });
    // Here 0050 is a set word. The frame is recorded as the third one, but no reply comes and the
    // value stays at the factory 42 F6 E6 66.
    peer.send(request(0x0050, {0x01}));
    ASSERT_TRUE(dtu.waitForFrames(3, 2000ms));
    EXPECT_EQ(show(peer.quiet()), "");
    EXPECT_EQ(dtu.relays(), 0) << "a refused command changes nothing";
    EXPECT_EQ(dtu.param(0x0050), hex("42 F6 E6 66")) << "an unanswered set changes nothing";
}

// The commands of the example file's "Buttons": framed ones for the I/O module,
// raw bytes for the meter behind the DTU, and AT text.
TEST(DtuSimButtons, AnswersTheCommandWindowsCommands)
{
    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Framed replies repeat the request word. The I/O state data carries inputs and relays as bits
    // with DI1 and K1 lowest, so with K1 on the relay byte is 01. Raw meter requests and AT text
    // are answered in their own form. A request for another meter address and an unknown AT
    // command are treated as data and echoed.
    runExchanges(
        peer,
        {
            {"I/O state", hex("AA 55 00 04 70 30 00 A4"), hex("AA 55 00 06 70 30 05 00 00 AB")},
            {"K1 on", hex("AA 55 00 06 70 31 01 01 00 A9"), kAccepted},
            {"I/O state with K1 on", request(0x7030), hex("AA 55 00 06 70 30 05 01 00 AC")},
            {"relay 3", request(0x7031, {0x03, 0x00}), kRefused},
            {"K1 off", request(0x7031, {0x01, 0x00}), kAccepted},
            {"meter registers 0-1", hex("01 03 00 00 00 02 C4 0B"),
             hex("01 03 04 04 D2 02 37 1B 8C")},
            {"meter registers 3-4 do not exist", hex("01 03 00 03 00 02 34 0B"),
             hex("01 83 02 C0 F1")},
            {"version", ascii("AT+VER?"), ascii("+VER:DTU-SIM V1.0\r\nOK\r\n")},
            {"signal, lower case, with a line end", ascii("at+csq?\r\n"),
             ascii("+CSQ:21,99\r\nOK\r\n")},
            {"another meter address is data: echoed", hex("02 03 00 00 00 02 C4 38"),
             hex("02 03 00 00 00 02 C4 38")},
            {"an unknown AT command is data: echoed", ascii("AT+FOO?"), ascii("AT+FOO?")},
        });
    // K1 was switched off again, so no relay is left on.
    EXPECT_EQ(dtu.relays(), 0);

    // A raw command split over two writes is still recognised.
    DtuOptions o = ptyOnly();
    o.echoRaw = false;
    DtuSimulator quiet(o);
    const Peer p2 = Peer::pty(quiet.ptyPath());
    ASSERT_TRUE(p2.ok());
    // With echo off, the partial meter request draws no reply; once the rest arrives, the whole
    // request is answered.
    p2.send(hex("01 03 00"));
    ASSERT_TRUE(quiet.waitForRawBytes(3, 2000ms));
    EXPECT_EQ(show(p2.quiet(100ms)), "");
    p2.send(hex("00 00 02 C4 0B"));
    EXPECT_EQ(show(p2.read(9)), show(hex("01 03 04 04 D2 02 37 1B 8C")));
}

// The files in examples/ and the simulator must agree: every parameter of the
// main file is in the main list, every one of the extended file in the
// extended list, on the channel the main file names, and every button gets
// its answer. The files are GBK; the patterns are ASCII, so bytes suffice.
std::string readExample(const std::string& name)
{
    // EXAMPLES_DIR comes from the build. A file that cannot be opened gives empty text, which the
    // tests' ASSERT_FALSE turns into a failure.
    const std::string path = std::string(EXAMPLES_DIR) + "/" + name;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> out;
    // Collects capture group 1 of each match, in the order the matches appear.
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

// Parameter numbers of the records of a read reply (header and checksum already checked).
std::vector<std::uint16_t> recordNumbers(const Bytes& reply)
{
    std::vector<std::uint16_t> out;
    // Records start after the 6 header bytes and stop before the 2 checksum bytes. Each record's
    // two-byte length covers the number and the value, so the next record starts length + 2 bytes
    // further on. For example, 00 06 00 41 C0 A8 01 01 yields 0041 and advances 8 bytes.
    for (std::size_t at = 6; at + 4 <= reply.size() - 2;) {
        const std::size_t length = (std::size_t{reply[at]} << 8) | reply[at + 1];
        out.push_back(static_cast<std::uint16_t>((reply[at + 2] << 8) | reply[at + 3]));
        at += length + 2;
    }
    return out;
}

TEST(DtuSimExamples, EveryParameterOfTheExampleFilesIsKnown)
{
    const std::string main = readExample("dtu_main.txt");
    const std::string ext = readExample("dtu_interface.txt");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(ext.empty());
    // The key may be in single quotes, double quotes or none; the quoted value is captured and may
    // be empty.
    const std::string cmdid = R"(['"]?CMDID['"]?\s*:\s*['"]([^'"]*)['"])";
    const std::vector<std::string> mainIds = matches(main, cmdid), extIds = matches(ext, cmdid);
    ASSERT_GE(mainIds.size(), 8u);
    ASSERT_GE(extIds.size(), 5u);
    EXPECT_EQ(matches(main, R"(['"]?ExParamFile['"]?\s*:\s*['"]([^'"]*)['"])"),
              std::vector<std::string>{"dtu_interface.txt"});
    const auto channels = matches(main, R"(['"]?ExParamChannel['"]?\s*:\s*['"]?(\d+))");
    ASSERT_EQ(channels.size(), 1u);
    // The channel the main file names must equal the simulator's default main channel.
    EXPECT_EQ(std::stoi(channels[0]), DtuOptions{}.mainChannel);

    DtuSimulator dtu(ptyOnly());
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    // Reads the parameters of one file on its channel and returns the numbers answered.
    const auto readAll = [&](const std::vector<std::string>& ids, std::uint16_t word,
                             std::uint8_t channel, std::vector<std::uint16_t>& asked) {
        peer.send(request(0xE050, {channel}));
        EXPECT_EQ(peer.read(8), kAccepted);
        Bytes numbers;
        for (const std::string& id : ids) {
            if (id.empty())
                continue; // a heading row
            EXPECT_EQ(id.size(), 4u) << id;
            const auto n = static_cast<std::uint16_t>(std::stoul(id, nullptr, 16));
            asked.push_back(n);
            numbers.push_back(static_cast<std::uint8_t>(n >> 8));
            numbers.push_back(static_cast<std::uint8_t>(n & 0xFF));
        }
        peer.send(request(word, numbers));
        Bytes reply = peer.read(4);
        EXPECT_GE(reply.size(), 4u);
        if (reply.size() < 4)
            return std::vector<std::uint16_t>{};
        const std::size_t total = (std::size_t{reply[2]} << 8 | reply[3]) + 4;
        if (reply.size() < total)
            reply = concat(reply, peer.read(total - reply.size()));
        EXPECT_EQ(reply.size(), total);
        return recordNumbers(reply);
    };
    std::vector<std::uint16_t> askedMain, askedExt;
    EXPECT_EQ(readAll(mainIds, 0x7000, DtuOptions{}.mainChannel, askedMain), askedMain);
    EXPECT_EQ(readAll(extIds, 0x7020, 0, askedExt), askedExt);
    for (std::uint16_t n : askedMain)
        EXPECT_FALSE(dtu.param(n).empty()) << std::hex << n;
    for (std::uint16_t n : askedExt)
        EXPECT_FALSE(dtu.param(n, sim::ParamList::Extended).empty()) << std::hex << n;
    // 0091 must be among the main file's parameters, and 0041 and 0050 must hold the factory
    // values that the other tests expect.
    EXPECT_NE(std::find(askedMain.begin(), askedMain.end(), 0x0091), askedMain.end());
    EXPECT_EQ(dtu.param(0x0041), hex("C0 A8 01 01"));
    EXPECT_EQ(dtu.param(0x0050), hex("42 F6 E6 66"));

    // The script's command words are the simulator's.
    const std::string script = readExample("script.js");
    const DtuOptions d;
    const std::pair<const char*, std::uint16_t> words[] = {
        {"CMD_RESET", d.cmdReset},          {"CMD_SETDEFAULT", d.cmdSetDefault},
        {"CMD_GETDTUVER", d.cmdGetVersion}, {"CMD_GETSTATUS", d.cmdGetStatus},
        {"CMD_GETPARAM", d.cmdGetParam},    {"CMD_REPLYCONFIG", d.cmdReplyConfig},
    };
    for (const auto& [name, word] : words) {
        // Each name must appear exactly once in the script, with a four-digit hex word equal to
        // the DtuOptions default.
        const auto found = matches(script, std::string(name) + R"re(\s*:\s*"([0-9A-Fa-f]{4})")re");
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(std::stoul(found[0], nullptr, 16), word) << name;
    }
}

TEST(DtuSimExamples, EveryButtonOfTheExampleFileIsAnswered)
{
    const std::string main = readExample("dtu_main.txt");
    // Each regex captures the argument text of one kind of button: framed packets, hex bytes and
    // ASCII text.
    const auto packets = matches(main, R"(PacketCmd\('([0-9A-F]{4}'[^)]*)\))");
    const auto raws = matches(main, R"(HexCmd\('([0-9A-F]*)'\))");
    const auto texts = matches(main, R"(AsciiCmd\('([^']*)'\))");
    ASSERT_FALSE(packets.empty());
    ASSERT_FALSE(raws.empty());
    ASSERT_FALSE(texts.empty());

    DtuOptions o = ptyOnly();
    o.echoRaw = false; // so that whatever comes back is an answer
    DtuSimulator dtu(o);
    const Peer peer = Peer::pty(dtu.ptyPath());
    ASSERT_TRUE(peer.ok());
    for (const std::string& p : packets) {
        SCOPED_TRACE(p);
        // "7031','0101": the word, then the data after the second quote pair.
        const auto word = static_cast<std::uint16_t>(std::stoul(p.substr(0, 4), nullptr, 16));
        // The capture runs up to the closing parenthesis, so it ends with a quote. For example,
        // PacketCmd('7031','0101') captures 7031','0101' (12 characters); ",'" is at 5, so the
        // data is the 12 - 5 - 3 = 4 characters from position 7, which is 0101.
        const std::string data = p.substr(p.find(",'") + 2, p.size() - p.find(",'") - 3);
        peer.send(request(word, hex(data)));
        // The reply length is not known, so everything arriving within 300 ms is taken. The reply
        // must repeat the word or be kAccepted.
        const Bytes reply = peer.read(SIZE_MAX, 300ms);
        ASSERT_GE(reply.size(), 8u);
        const std::uint16_t got = static_cast<std::uint16_t>((reply[4] << 8) | reply[5]);
        EXPECT_TRUE(got == word || reply == kAccepted) << show(reply);
    }
    for (const std::string& r : raws) {
        SCOPED_TRACE(r);
        peer.send(hex(r));
        // With echo off, any bytes at all count as an answer.
        EXPECT_FALSE(peer.read(SIZE_MAX, 300ms).empty());
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        peer.send(ascii(t));
        const Bytes reply = peer.read(SIZE_MAX, 300ms);
        const std::string text(reply.begin(), reply.end());
        EXPECT_TRUE(text.ends_with("\r\nOK\r\n")) << text;
    }
    EXPECT_EQ(dtu.rejectedFrames(), 0u);
}

// The program: options on the command line, the port printed, served until SIGTERM.
TEST(DtuSimProgram, ServesUntilSigterm)
{
    int out[2];
    // The child's stdout goes into this pipe. The dup2 onto fd 1 carries no close-on-exec, while
    // both original ends close at exec.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {DTU_SIM_PROGRAM,
                          "--no-pty",
                          "--tcp",
                          "--port",
                          "0",
                          "--login",
                          "777777",
                          "--quiet",
                          "--fault",
                          "E023=silent",
                          "--fault",
                          "7031=refuse",
                          "--dtu-version",
                          "V9",
                          "--main-channel",
                          "3",
                          "--generated-params",
                          "2",
                          "--ex-param",
                          "0101=0A",
                          nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, DTU_SIM_PROGRAM, &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Reads the child's output until `pred` holds, EOF, or the time-out.
    std::string text;
    // poll waits only for the time left, and a timeout or end of file returns false.
    const auto readUntil = [&](auto pred, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!pred()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const bool started = readUntil(
        [&] { return text.find('\n', text.find("tcp: 127.0.0.1:")) != std::string::npos; }, 5000ms);
    if (started) {
        const auto at = text.find("tcp: 127.0.0.1:") + 15;
        const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(at)));
        const Peer peer = Peer::tcp(port);
        ASSERT_TRUE(peer.ok());
        // The login and a silenced E023 go in one write, and nothing may come back.
        peer.send(concat(ascii("777777"), request(0xE023)));
        EXPECT_EQ(show(peer.quiet()), "") << "signal read silenced by --fault";
        peer.send(request(0xE012));
        // With --dtu-version V9, L 6 holds the word, "V9" (56 39) and the checksum:
        // 00+06+E0+12+56+39 = 0x187.
        EXPECT_EQ(show(peer.read(10)), show(hex("AA 55 00 06 E0 12 56 39 01 87")));
        // Generated parameters 1000 and 1001 carry their indexes 0 and 1 as values and are served
        // on channel 3, because --main-channel moved the main list there.
        runExchanges(peer,
                     {
                         {"relay refused by --fault", request(0x7031, {0x01, 0x01}), kRefused},
                         {"generated parameters on the main channel 3",
                          hex("AA 55 00 08 70 00 10 00 10 01 00 99"),
                          hex("AA 55 00 14 F0 00 00 06 10 00 00 00 00 00 00 06 10 01 00 00 00 "
                              "01 01 32")},
                         {"select channel 0", request(0xE050, {0x00}), kAccepted},
                         {"--ex-param", request(0x7020, {0x01, 0x01}),
                          hex("AA 55 00 09 70 21 00 03 01 01 0A 00 A9")},
                     });
    }
    ::kill(pid, SIGTERM);
    // The process ends within a bounded wait: its pidfd becomes readable.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && ::poll(&p, 1, 5000) == 1;
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pidfd >= 0)
        ::close(pidfd);
    ::close(out[0]);
    // This is asserted only after cleanup, so a failed start still kills and reaps the child.
    ASSERT_TRUE(started) << "output: " << text;
    EXPECT_TRUE(ended) << "dtu-sim did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
