/*
 * Simulates a Modbus RTU transmitter on a pseudo-terminal: a background thread reads the client's
 * bytes from the pty master, cuts them into frames by the length their function code gives or by
 * 20 ms of silence, records every frame, and answers those addressed to a listed slave. Address 0
 * is answered by the local reply builder over the register mapping; other addresses go through a
 * libmodbus context that talks over a socket pair instead of the port. Replies may be wrapped in a
 * radio-module header before being written back to the master. One mutex guards the registers,
 * recorded requests, reply count and flags shared by the serving thread and the setters, and an
 * eventfd tells the thread to stop.
 */
#include "transmitter_sim/transmitter_simulator.h"

#include "transmitter_sim/rtu_frames.h"

#include <modbus.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Registers 0x0016..0x001E: two words of float value, battery, csq, alarm flags and four cloud-id
// words, in the order registerWords fills them.
constexpr int kFirstRegister = 0x0016;
constexpr int kRegisterCount = 9;
// A frame whose length the function code does not give ends after this much silence.
constexpr std::chrono::milliseconds kFrameGap{20};
constexpr std::size_t kMaxFrame = 256; // MODBUS_RTU_MAX_ADU_LENGTH
// The total time one reply may wait for the client to take its bytes before it is given up.
constexpr int kWriteTimeoutMs = 1000;

[[noreturn]] void fail(const std::string& what)
{
    // The message appends strerror(errno), so this must run straight after the call that failed.
    throw std::runtime_error("transmitter simulator: " + what + ": " + std::strerror(errno));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Reset to -1 so a second call, from the constructor's cleanup or a destructor, does nothing.
    fd = -1;
}

// Reads whatever the descriptor holds without waiting.
std::vector<std::uint8_t> drain(int fd)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buf[512];
    for (;;) {
        // MSG_DONTWAIT makes this a single pass: it stops when no data is left, when the peer has
        // closed (0), or on any error but EINTR.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return out;
    }
}

} // namespace

// Owns the libmodbus context, the register mapping and both socket-pair ends, all released
// together by resetting modbus_.
struct TransmitterSimulator::Modbus {
    modbus_t* ctx = nullptr;
    modbus_mapping_t* map = nullptr;
    int ours = -1;   // our end of the socket pair: frames in, replies out
    int theirs = -1; // libmodbus's end

    ~Modbus()
    {
        if (ctx)
            modbus_free(ctx); // does not close the socket
        if (map)
            modbus_mapping_free(map);
        closeFd(ours);
        closeFd(theirs);
    }
};

// Example: 10.0f has bits 0x41200000, giving 0x4120 then 0x0000; cloud bytes 01 02 give 0x0102, so
// the high word and the first byte go first on the wire.
std::array<std::uint16_t, 9> registerWords(const TransmitterRegisters& r)
{
    const auto bits = std::bit_cast<std::uint32_t>(r.value);
    std::array<std::uint16_t, 9> words{};
    words[0] = static_cast<std::uint16_t>(bits >> 16);
    words[1] = static_cast<std::uint16_t>(bits & 0xFFFF);
    words[2] = r.batteryCentivolts;
    words[3] = r.csq;
    words[4] = r.alarmFlags;
    for (std::size_t i = 0; i < 4; ++i)
        words[5 + i] = static_cast<std::uint16_t>(r.cloudId[2 * i] << 8 | r.cloudId[2 * i + 1]);
    return words;
}

TransmitterSimulator::TransmitterSimulator(TransmitterOptions options)
    : addresses_(std::move(options.addresses)), modbus_(std::make_unique<Modbus>()),
      header_(options.header), silent_(options.silent)
{
    // Addresses are checked before any descriptor is opened, so these throws have nothing to
    // release; 0 stands for broadcast.
    if (addresses_.empty())
        throw std::runtime_error("transmitter simulator: no slave address");
    for (const int a : addresses_) {
        if (a < 0 || a > 247)
            throw std::runtime_error("transmitter simulator: slave address " + std::to_string(a) +
                                     " is outside 0..247");
    }

    try {
        // The slave end stays open for the simulator's whole life, so a client closing its own
        // descriptor does not hang up the master and the next client can be served.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            fail("openpty");
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char name[128];
        // The slave's name is what clients open and what path() returns.
        if (::ptsname_r(master_, name, sizeof name) != 0)
            fail("ptsname");
        path_ = name;
        // Raw both ways until the client sets its own line settings: no echo, no CR/LF mapping.
        termios t{};
        if (::tcgetattr(slave_, &t) != 0)
            fail("tcgetattr");
        ::cfmakeraw(&t);
        if (::tcsetattr(slave_, TCSANOW, &t) != 0)
            fail("tcsetattr");

        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0)
            fail("eventfd");

        // libmodbus never touches the pty: its context is given the end theirs, and each frame is
        // fed in through ours.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            fail("socketpair");
        modbus_->ours = pair[0];
        modbus_->theirs = pair[1];
        // Only holding registers from 0x0016, so libmodbus answers reads outside 0x16..0x1E with
        // an exception itself.
        modbus_->map =
            modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kRegisterCount, 0, 0);
        if (!modbus_->map)
            fail("modbus_mapping_new_start_address");
        // The context only stores this path; it reads and writes through the socket set below.
        modbus_->ctx = modbus_new_rtu(path_.c_str(), 9600, 'N', 8, 1);
        if (!modbus_->ctx)
            fail("modbus_new_rtu");
        // libmodbus only ever sees one whole frame at a time on its end of the pair, so every
        // wait in it is short; the bounds keep a malformed frame from holding the thread.
        modbus_set_socket(modbus_->ctx, modbus_->theirs);
        modbus_set_indication_timeout(modbus_->ctx, 0, 100000);
        modbus_set_byte_timeout(modbus_->ctx, 0, 50000);
        modbus_set_response_timeout(modbus_->ctx, 0, 100000);
        // With no recovery, a bad frame makes modbus_receive fail instead of flushing;
        // replyByLibmodbus drains what is left.
        modbus_set_error_recovery(modbus_->ctx, MODBUS_ERROR_RECOVERY_NONE);
        modbus_set_slave(modbus_->ctx, 1); // not the default -1; each frame sets its own

        // Filled before the thread starts, so the first frame already sees the registers.
        setRegisters(options.registers);
        // Started last, so a failure earlier never leaves a running thread behind the cleanup
        // below.
        thread_ = std::thread(&TransmitterSimulator::serve, this);
    } catch (...) {
        // The mapping and context go first, then the descriptors; each close is guarded, so partly
        // built state is released fine.
        modbus_.reset();
        closeFd(stop_);
        closeFd(master_);
        closeFd(slave_);
        throw;
    }
}

TransmitterSimulator::~TransmitterSimulator()
{
    // The eventfd write wakes serve's poll and any reply waiting in writeToMaster; the thread is
    // joined before the mapping and descriptors it uses are released.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one); // cannot overflow
    if (thread_.joinable())
        thread_.join();
    modbus_.reset();
    closeFd(stop_);
    closeFd(master_);
    closeFd(slave_);
}

const std::string& TransmitterSimulator::path() const
{
    return path_;
}

void TransmitterSimulator::setRegisters(const TransmitterRegisters& r)
{
    const auto words = registerWords(r);
    // The words are built outside the lock; only the copy into the mapping, which the serving
    // thread reads under the same mutex, is guarded.
    std::lock_guard lock(mutex_);
    std::copy(words.begin(), words.end(), modbus_->map->tab_registers);
}

void TransmitterSimulator::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void TransmitterSimulator::setHeader(bool header)
{
    std::lock_guard lock(mutex_);
    header_ = header;
}

std::vector<std::vector<std::uint8_t>> TransmitterSimulator::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TransmitterSimulator::waitForRequests(std::size_t count,
                                           std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Woken by handleFrame for each recorded frame, answered or not; false when fewer than count
    // frames came in time.
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t TransmitterSimulator::repliesSent() const
{
    std::lock_guard lock(mutex_);
    return replies_;
}

void TransmitterSimulator::serve()
{
    using Clock = std::chrono::steady_clock;
    // pending holds bytes not yet cut into frames; lastByte, when the newest ones came, starts the
    // 20 ms silence.
    std::vector<std::uint8_t> pending;
    Clock::time_point lastByte;
    for (;;) {
        int timeout = -1;
        if (!pending.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(lastByte + kFrameGap - Clock::now());
            // Example: 5 ms after the last byte the poll waits 15 ms; a deadline already past
            // gives 0 and the silence is handled at once.
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over any data that is ready at the same time.
        if (fds[1].revents != 0)
            return;
        if (ready == 0) { // the silence after a frame of unknown length
            // Truncated requests and unknown functions both end here and are handled as one frame.
            handleFrame(pending);
            pending.clear();
            continue;
        }
        if ((fds[0].revents & POLLIN) == 0)
            return; // a hang-up or error without data: nothing more will come

        std::uint8_t buf[512];
        // The master is non-blocking, so EAGAIN just polls again; end of file or another error
        // ends serving.
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return;
        pending.insert(pending.end(), buf, buf + got);
        // Each read restarts the silence, so a frame arriving in pieces is not cut early.
        lastByte = Clock::now();
        for (;;) {
            // Cuts as many whole frames as pending holds: two 8-byte reads in one write are cut at
            // 8 twice. A length above 256 is capped there, and an unknown length cuts nothing
            // until 256 bytes pile up, which are then taken as one frame.
            std::size_t length = std::min(rtu::requestLength(pending), kMaxFrame);
            if (length == 0 && pending.size() >= kMaxFrame)
                length = kMaxFrame;
            if (length == 0 || pending.size() < length)
                break;
            handleFrame({pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length)});
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        }
    }
}

void TransmitterSimulator::handleFrame(const std::vector<std::uint8_t>& frame)
{
    std::vector<std::uint8_t> reply;
    {
        std::lock_guard lock(mutex_);
        // Each frame is recorded and announced before any decision to answer it.
        requests_.push_back(frame);
        requestArrived_.notify_all();
        // Frames under 4 bytes cannot hold address, function and CRC; silent mode answers nothing
        // at all.
        if (silent_ || frame.size() < 4)
            return;
        const int address = frame[0];
        if (std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end())
            return;
        // Broadcasts go to the local builder, other addresses to libmodbus; an empty result means
        // no reply.
        reply = address == 0 ? replyToBroadcast(frame) : replyByLibmodbus(frame);
        if (reply.empty())
            return;
        // Runs under the lock because it reads csq from the mapping and advances sequence_.
        if (header_)
            reply = withHeader(reply);
        // Counted before the write, so a client that has the reply also sees it counted.
        ++replies_;
    }
    // Written outside the lock so a slow client does not block the setters or requests(); a failed
    // write takes its count back.
    if (!writeToMaster(reply)) {
        std::lock_guard lock(mutex_);
        --replies_;
    }
}

std::vector<std::uint8_t>
TransmitterSimulator::replyByLibmodbus(const std::vector<std::uint8_t>& frame)
{
    // libmodbus accepts only frames for its slave, so it is set to this frame's address each time.
    modbus_set_slave(modbus_->ctx, frame[0]);
    std::vector<std::uint8_t> reply;
    // The whole frame goes in with one send, so modbus_receive finds it complete on the other end.
    if (::send(modbus_->ours, frame.data(), frame.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(frame.size())) {
        std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = modbus_receive(modbus_->ctx, request);
        if (length > 0 && modbus_reply(modbus_->ctx, request, length, modbus_->map) > 0)
            reply = drain(modbus_->ours); // modbus_reply has written it whole by now
    }
    // Whatever libmodbus did not take of a malformed frame must not prefix the next one.
    drain(modbus_->theirs);
    return reply;
}

std::vector<std::uint8_t>
TransmitterSimulator::replyToBroadcast(const std::vector<std::uint8_t>& frame) const
{
    // A broadcast with a bad CRC gets no reply; the frame has at least 4 bytes here, as
    // readHoldingReply needs.
    if (!rtu::crcOk(frame))
        return {};
    return rtu::readHoldingReply(frame, modbus_->map->tab_registers, kFirstRegister,
                                 kRegisterCount);
}

std::vector<std::uint8_t> TransmitterSimulator::withHeader(const std::vector<std::uint8_t>& reply)
{
    // Read from the mapping, so the header follows setRegisters; only the low byte is used.
    const std::uint16_t csq = modbus_->map->tab_registers[0x0019 - kFirstRegister];
    // Fixed bytes, the answering address, csq, a one-byte sequence that counts on per wrapped
    // reply, and the reply length high byte first; a 23-byte reply gives 0x00 0x17 and a 34-byte
    // result.
    std::vector<std::uint8_t> out{0xAA,
                                  0x55,
                                  0x01,
                                  0x00,
                                  reply[0],
                                  0x00,
                                  static_cast<std::uint8_t>(csq & 0xFF),
                                  sequence_++,
                                  static_cast<std::uint8_t>(reply.size() >> 8),
                                  static_cast<std::uint8_t>(reply.size() & 0xFF)};
    // The checksum is the low byte of the sum of the ten header bytes.
    std::uint8_t sum = 0;
    for (const std::uint8_t b : out)
        sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(sum);
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

bool TransmitterSimulator::writeToMaster(const std::vector<std::uint8_t>& bytes)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole reply, however many partial writes it takes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Any error other than EINTR or EAGAIN abandons the reply.
        if (n < 0 && errno != EAGAIN)
            return false;
        // The client's input queue is full: wait until it reads, or give the reply up.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_, POLLIN, 0}};
        // A stop request, a poll failure or the deadline abandons the reply; POLLOUT means the
        // client has read and there is room again.
        if (::poll(fds, 2, static_cast<int>(left)) <= 0 || fds[1].revents != 0)
            return false;
    }
    return true;
}

} // namespace sim
