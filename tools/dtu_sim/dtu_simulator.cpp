/*
 * Runs the simulated DTU on a background thread that polls an eventfd, a loopback TCP listener,
 * the accepted connections and a pty master. Received bytes pass a six-byte login check on TCP,
 * then go through each endpoint's FrameScanner into handleItems. Frames go on to respond, which
 * asks DtuDevice for the reply and applies any fault set for that command word, and replies are
 * queued as timed fragments that writeDue sends when they are due. One mutex guards the device and
 * everything recorded; the public methods lock it, change or copy state, and wake the thread when
 * they need it. The waitFor methods sleep on the condition variable, which the thread notifies
 * after each change they test.
 */
#include "dtu_sim/dtu_simulator.h"

#include "dtu_sim/dtu_device.h"
#include "dtu_sim/dtu_frames.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An incomplete frame that gets no further bytes for this long was no frame.
constexpr milliseconds kFrameIdle(500);
// Pause between the three pieces of a split reply, used when setFault gave no delay.
constexpr milliseconds kDefaultSplitPause(100);
// Delay of a late reply, used when setFault gave no delay.
constexpr milliseconds kDefaultLateDelay(4500);
// Output that nobody reads (a closed pty side, a stalled peer) is bounded.
constexpr std::size_t kMaxPendingOutput = 64 * 1024;
// Connections accepted beyond this many are closed at once.
constexpr std::size_t kMaxConnections = 16;
constexpr std::size_t kLoginLength = 6;
// Raw bytes kept per endpoint to recognise a raw command split over reads.
constexpr std::size_t kRawTailLength = 64;
// Line noise that the stray-bytes fault puts before a reply.
const Bytes kStrayBytes{0x00, 0x0D, 0x0A};

// Call it right after the failing system call, because it reads errno.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error("dtu simulator: " + what + ": " + std::strerror(errno));
}

// Owns one file descriptor and closes it on reset, on move-assignment and on destruction. A move
// leaves the source at -1, and declaring the moves makes the class move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One piece of queued output, sent no earlier than due. endsReply marks the last piece of a reply;
// once that piece is fully written, lastReplyEnd is updated.
struct Fragment {
    Clock::time_point due;
    Bytes bytes;
    bool endsReply;
};

// One place the DTU talks on: the pty master or one accepted TCP connection.
struct Endpoint {
    Fd fd;
    bool tcp = false;
    std::string name;
    std::string login; // the first six bytes of a TCP connection
    // Set only when the six login bytes equal the configured login, and only TCP connections need
    // it.
    bool loggedIn = false;
    FrameScanner scanner;
    Bytes rawTail; // the latest raw bytes, for raw commands
    Clock::time_point lastInput{};
    std::vector<Fragment> out; // by due time; the first one may be partly written
    // Bytes of out.front() already written; the next write resumes from here.
    std::size_t written = 0;
    // Sum of the sizes of all fragments in out, checked against kMaxPendingOutput.
    std::size_t pendingBytes = 0;
    bool blocked = false; // the last write found no room
    bool dead = false;

    // The pty is served while it is alive; a TCP connection is served only after a correct login.
    bool served() const { return !dead && (!tcp || loggedIn); }
    bool loginComplete() const { return login.size() >= kLoginLength; }
};

// Rounds up so that poll never returns before the deadline. Rounding down could wake it early with
// nothing due yet.
long long timeoutMs(Clock::duration d)
{
    if (d <= Clock::duration::zero())
        return 0;
    return std::chrono::ceil<milliseconds>(d).count();
}

} // namespace

// Everything from device on is read and changed only with m held. The thread holds m except while
// it sits in poll and while it passes log lines on.
struct DtuSimulator::Impl {
    struct FaultSetting {
        DtuFault fault;
        milliseconds delay;
    };

    DtuOptions options;
    Bytes prefix;
    std::string ptyPath;
    std::uint16_t port = 0;
    Fd wake;
    Fd listener;
    Fd ptySlave; // held open so that the master never sees a hang-up
    std::unique_ptr<Endpoint> pty;
    std::vector<std::unique_ptr<Endpoint>> connections;

    mutable std::mutex m;
    mutable std::condition_variable cv;
    DtuDevice device;
    std::map<std::uint16_t, FaultSetting> faults;
    std::vector<DtuFrame> frames;
    std::vector<Bytes> raw;
    std::size_t rawBytes = 0;
    std::size_t rejected = 0;
    std::vector<std::string> logins;
    Clock::time_point lastReplyEnd{};
    bool stop = false;
    // dropTcpConnections raises dropRequested, and run sets dropDone to match once it has closed
    // the connections.
    std::uint64_t dropRequested = 0, dropDone = 0;
    int nextConnection = 1;
    std::vector<std::string> logLines;
    std::thread thread;

    explicit Impl(DtuOptions o);
    ~Impl();

    void openPty();
    void openListener();
    void wakeUp() const;
    void log(const Endpoint& e, const std::string& line);
    void run();
    void acceptConnections(Clock::time_point now);
    void readFrom(Endpoint& e, Clock::time_point now);
    void handleItems(Endpoint& e, std::vector<FrameScanner::Item> items, Clock::time_point now);
    void respond(Endpoint& e, std::uint16_t word, const Bytes& data, Clock::time_point now);
    void enqueue(Endpoint& e, Fragment fragment);
    void writeDue(Endpoint& e, Clock::time_point now);
    std::vector<Endpoint*> endpoints();
};

// prefix and login are checked before any descriptor is opened, and the thread starts last, so run
// sees every descriptor already set.
DtuSimulator::Impl::Impl(DtuOptions o) : options(std::move(o)), device(options)
{
    try {
        prefix = hexToBytes(options.prefixHex);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("dtu simulator: prefix: ") + e.what());
    }
    if (options.login.size() != kLoginLength)
        throw std::runtime_error("dtu simulator: the login text must have six characters");
    wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake)
        throw systemError("eventfd");
    if (options.pty)
        openPty();
    if (options.tcp)
        openListener();
    thread = std::thread([this] { run(); });
}

// stop is set under the lock and then the eventfd wakes poll, so the loop sees stop on its next
// test; the descriptors close only after join.
DtuSimulator::Impl::~Impl()
{
    {
        std::lock_guard lock(m);
        stop = true;
    }
    wakeUp();
    if (thread.joinable())
        thread.join();
}

void DtuSimulator::Impl::openPty()
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        throw systemError("posix_openpt");
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        throw systemError("grantpt/unlockpt");
    char path[128];
    if (::ptsname_r(master.get(), path, sizeof path) != 0)
        throw systemError("ptsname_r");
    // Opening the slave gives a line whose settings can be made raw here.
    ptySlave = Fd(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!ptySlave)
        throw systemError(std::string("open ") + path);
    // Raw, so that the line discipline neither echoes nor edits; the program on
    // the slave side sets its own line settings when it opens the port.
    termios t{};
    if (::tcgetattr(ptySlave.get(), &t) != 0)
        throw systemError("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(ptySlave.get(), TCSANOW, &t) != 0)
        throw systemError("tcsetattr");
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw systemError("fcntl");
    ptyPath = path;
    pty = std::make_unique<Endpoint>();
    pty->fd = std::move(master);
    pty->name = "pty";
    pty->scanner = FrameScanner(prefix);
}

void DtuSimulator::Impl::openListener()
{
    listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener)
        throw systemError("socket");
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the loopback address is bound. A tcpPort of 0 lets the kernel pick, and getsockname
    // then reads the chosen port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options.tcpPort);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw systemError("bind 127.0.0.1:" + std::to_string(options.tcpPort));
    if (::listen(listener.get(), 8) != 0)
        throw systemError("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw systemError("getsockname");
    port = ntohs(addr.sin_port);
}

void DtuSimulator::Impl::wakeUp() const
{
    const std::uint64_t one = 1;
    // A full counter already means a wake-up is pending.
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
}

void DtuSimulator::Impl::log(const Endpoint& e, const std::string& line)
{
    // Lines are only collected here. run hands them to the callback after releasing m, so the
    // callback never runs with the lock held.
    if (options.log)
        logLines.push_back("[" + e.name + "] " + line);
}

std::vector<Endpoint*> DtuSimulator::Impl::endpoints()
{
    std::vector<Endpoint*> all;
    if (pty && !pty->dead)
        all.push_back(pty.get());
    for (auto& c : connections) {
        if (!c->dead)
            all.push_back(c.get());
    }
    return all;
}

// Each pass writes whatever is due, removes dead connections, then polls until input arrives, a
// wake-up comes, the earliest fragment is due or a held frame goes idle, and handles what is
// ready.
void DtuSimulator::Impl::run()
{
    std::unique_lock lock(m);
    std::vector<pollfd> fds;
    std::vector<Endpoint*> owners;
    while (!stop) {
        Clock::time_point now = Clock::now();
        // Connections are removed only at this point and in the erase_if below, both before the
        // poll set is built, so the Endpoint pointers in owners stay valid for the whole pass.
        if (dropDone < dropRequested) {
            for (auto& c : connections)
                log(*c, "closed by the DTU");
            connections.clear();
            dropDone = dropRequested;
            cv.notify_all();
        }
        for (Endpoint* e : endpoints())
            writeDue(*e, now);
        const auto before = connections.size();
        std::erase_if(connections, [](const auto& c) { return c->dead; });
        if (connections.size() != before)
            cv.notify_all();

        // What to wait for, and until when.
        fds.clear();
        owners.clear();
        fds.push_back({wake.get(), POLLIN, 0});
        owners.push_back(nullptr);
        // The wake eventfd is always fds[0], and the listener, when there is one, is fds[1].
        // Neither has an owner.
        if (listener) {
            fds.push_back({listener.get(), POLLIN, 0});
            owners.push_back(nullptr);
        }
        std::optional<Clock::time_point> until;
        const auto earliest = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
        for (Endpoint* e : endpoints()) {
            fds.push_back(
                {e->fd.get(), static_cast<short>(POLLIN | (e->blocked ? POLLOUT : 0)), 0});
            owners.push_back(e);
            // A blocked endpoint sets no deadline; it waits for POLLOUT instead.
            if (!e->blocked && !e->out.empty())
                earliest(e->out.front().due);
            if (e->scanner.holding())
                earliest(e->lastInput + kFrameIdle);
        }
        std::vector<std::string> lines;
        lines.swap(logLines);
        lock.unlock();
        for (const std::string& line : lines)
            options.log(line);
        // With nothing due, poll waits without limit (-1); otherwise it waits at most 60 seconds.
        const int timeout =
            until ? static_cast<int>(std::min<long long>(timeoutMs(*until - Clock::now()), 60'000))
                  : -1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        lock.lock();
        // Any poll failure other than EINTR ends the loop and so ends the thread.
        if (ready < 0 && errno != EINTR)
            break;
        now = Clock::now();
        // Reading the eventfd resets its counter, so one wake-up does not keep poll returning.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof count);
        }
        if (listener && (fds[1].revents & POLLIN))
            acceptConnections(now);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Endpoint* e = owners[i];
            if (e == nullptr || fds[i].revents == 0)
                continue;
            if (fds[i].revents & POLLOUT)
                e->blocked = false;
            // POLLHUP and POLLERR are read as well, so the read's result can mark the endpoint
            // dead.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                readFrom(*e, now);
        }
        // Scanners that have held an incomplete frame for kFrameIdle give its bytes up as data.
        for (Endpoint* e : endpoints()) {
            if (e->scanner.holding() && now - e->lastInput >= kFrameIdle)
                handleItems(*e, e->scanner.flush(), now);
        }
    }
}

void DtuSimulator::Impl::acceptConnections(Clock::time_point now)
{
    // The loop accepts until accept4 fails, which on the non-blocking listener also happens once
    // no connection is waiting.
    for (;;) {
        Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        // The Fd goes out of scope at continue, which closes the surplus connection.
        if (connections.size() >= kMaxConnections)
            continue; // closed at once
        const int on = 1;
        // Split replies go out fragment by fragment.
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto e = std::make_unique<Endpoint>();
        e->fd = std::move(fd);
        e->tcp = true;
        e->name = "tcp#" + std::to_string(nextConnection++);
        e->scanner = FrameScanner(prefix);
        // lastInput starts at the connection time, so idle handling has a base before the first
        // byte arrives.
        e->lastInput = now;
        log(*e, "connected");
        connections.push_back(std::move(e));
        cv.notify_all();
    }
}

void DtuSimulator::Impl::readFrom(Endpoint& e, Clock::time_point now)
{
    std::uint8_t buffer[4096];
    // Bounded per wake-up, so one busy peer cannot starve the others.
    for (int round = 0; round < 16 && !e.dead; ++round) {
        const ssize_t n = ::read(e.fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            // A peer that went away, or a pty master that cannot be read any more:
            // stop watching it rather than wake for it again and again.
            log(e, n == 0 ? "closed by the peer" : std::string("read: ") + std::strerror(errno));
            e.dead = true;
            return;
        }
        e.lastInput = now;
        std::size_t offset = 0;
        const auto count = static_cast<std::size_t>(n);
        // The login is collected across reads. Example: "ABC" and then "DEFxy" take 3 bytes from
        // the second read, and its last 2 bytes go to the scanner when the login is right.
        if (e.tcp && !e.loginComplete()) {
            const std::size_t take = std::min(kLoginLength - e.login.size(), count);
            e.login.append(reinterpret_cast<const char*>(buffer), take);
            offset = take;
            if (e.loginComplete()) {
                e.loggedIn = e.login == options.login;
                // Every completed login is recorded, whether right or wrong.
                logins.push_back(e.login);
                log(e, "login " + std::string(e.loggedIn ? "accepted" : "refused"));
                cv.notify_all();
            }
        }
        // Until the right login came, the connection gets no answer at all.
        if (e.tcp && !e.loggedIn)
            continue;
        handleItems(e, e.scanner.feed(buffer + offset, count - offset), now);
    }
}

void DtuSimulator::Impl::handleItems(Endpoint& e, std::vector<FrameScanner::Item> items,
                                     Clock::time_point now)
{
    for (FrameScanner::Item& item : items) {
        switch (item.kind) {
        case FrameScanner::Kind::Raw: {
            log(e, "raw " + hexDump(item.bytes));
            rawBytes += item.bytes.size();
            // rawTail keeps only the last 64 raw bytes, so answerRaw can match a command that
            // arrived over several reads.
            e.rawTail.insert(e.rawTail.end(), item.bytes.begin(), item.bytes.end());
            if (e.rawTail.size() > kRawTailLength)
                e.rawTail.erase(e.rawTail.begin(), e.rawTail.end() - kRawTailLength);
            std::string what;
            if (auto answer = device.answerRaw(e.rawTail, what)) {
                // A raw command: answered instead of echoed.
                log(e, "   " + what + " -> " + hexDump(*answer));
                // The tail is cleared after an answer, so the same command bytes are not answered
                // again when more raw data arrives.
                e.rawTail.clear();
                enqueue(e, {now, std::move(*answer), true});
            } else if (options.echoRaw) {
                enqueue(e, {now, item.bytes, false});
            }
            // Every raw chunk is recorded, whether it was answered, echoed or neither.
            raw.push_back(std::move(item.bytes));
            break;
        }
        case FrameScanner::Kind::Rejected:
            log(e, "bad frame ignored: " + hexDump(item.bytes));
            ++rejected;
            break;
        case FrameScanner::Kind::Frame:
            // A frame clears the tail, so a raw command cannot be matched across a frame.
            e.rawTail.clear();
            log(e, "<- " + hexDump(item.bytes));
            frames.push_back({item.word, item.data, item.bytes, now});
            respond(e, item.word, item.data, now);
            break;
        }
    }
    if (!items.empty())
        cv.notify_all();
}

void DtuSimulator::Impl::respond(Endpoint& e, std::uint16_t word, const Bytes& data,
                                 Clock::time_point now)
{
    // Faults are looked up by the request's command word. The frame has already been recorded by
    // handleItems, even when no answer follows.
    const auto it = faults.find(word);
    const FaultSetting setting =
        it == faults.end() ? FaultSetting{DtuFault::None, milliseconds(0)} : it->second;
    if (setting.fault == DtuFault::Silent) {
        log(e, "   no answer (fault)");
        return;
    }
    std::string what;
    Bytes reply;
    if (setting.fault == DtuFault::Refuse) {
        // A refusal is built without calling the device, so the request changes no device state.
        reply = ackFrame(false);
        what = "refused (fault)";
    } else {
        reply = device.handle(word, data, what);
    }
    std::string note;
    switch (setting.fault) {
    case DtuFault::BadChecksum:
        // Adds one to the low checksum byte, which wraps from FF to 00.
        ++reply.back();
        note = ", bad checksum";
        break;
    case DtuFault::StrayBytes:
        reply.insert(reply.begin(), kStrayBytes.begin(), kStrayBytes.end());
        note = ", stray bytes first";
        break;
    // Example: an L of 6 becomes 7, and the checksum is recomputed over the same 6 bytes actually
    // sent, the new length field included.
    case DtuFault::WrongLength: {
        // One more than the bytes that follow; the checksum still matches what is sent.
        const auto length = static_cast<std::uint16_t>(((reply[2] << 8) | reply[3]) + 1);
        reply[2] = static_cast<std::uint8_t>(length >> 8);
        reply[3] = static_cast<std::uint8_t>(length & 0xFF);
        const std::uint16_t sum = additiveSum(reply.data() + 2, reply.size() - 4);
        reply[reply.size() - 2] = static_cast<std::uint8_t>(sum >> 8);
        reply[reply.size() - 1] = static_cast<std::uint8_t>(sum & 0xFF);
        note = ", wrong length";
        break;
    }
    case DtuFault::Split: note = ", in fragments"; break;
    case DtuFault::Late: note = ", late"; break;
    default: break;
    }
    log(e, "   " + what + note + " -> " + hexDump(reply));
    if (setting.fault == DtuFault::Split) {
        const milliseconds pause = setting.delay.count() > 0 ? setting.delay : kDefaultSplitPause;
        const std::size_t n = reply.size();
        // Example: n = 10 gives cuts 0, 3, 6 and 10, so pieces of 3, 3 and 4 bytes due at now, now
        // + pause and now + 2 * pause; only the last piece ends the reply.
        const std::size_t cuts[] = {0, n / 3, 2 * n / 3, n};
        for (int i = 0; i < 3; ++i) {
            const auto from = reply.begin() + static_cast<std::ptrdiff_t>(cuts[i]);
            const auto to = reply.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]);
            enqueue(e, {now + i * pause, Bytes(from, to), i == 2});
        }
        return;
    }
    const milliseconds delay = setting.fault != DtuFault::Late ? milliseconds(0)
                               : setting.delay.count() > 0     ? setting.delay
                                                               : kDefaultLateDelay;
    enqueue(e, {now + delay, std::move(reply), true});
}

void DtuSimulator::Impl::enqueue(Endpoint& e, Fragment fragment)
{
    // A fragment that would push the queue past the limit is dropped whole, not cut.
    if (e.pendingBytes + fragment.bytes.size() > kMaxPendingOutput) {
        log(e, "output dropped: nobody reads");
        return;
    }
    e.pendingBytes += fragment.bytes.size();
    // After the fragment being written, and after every fragment due no later.
    const auto first = e.out.begin() + (e.written > 0 ? 1 : 0);
    const auto at =
        std::upper_bound(first, e.out.end(), fragment.due,
                         [](Clock::time_point due, const Fragment& p) { return due < p.due; });
    e.out.insert(at, std::move(fragment));
}

void DtuSimulator::Impl::writeDue(Endpoint& e, Clock::time_point now)
{
    while (!e.blocked && !e.out.empty() && e.out.front().due <= now) {
        Fragment& p = e.out.front();
        const std::size_t left = p.bytes.size() - e.written;
        ssize_t n = 0;
        // An empty fragment writes nothing and counts as complete at once.
        if (left > 0) {
            // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
            n = e.tcp ? ::send(e.fd.get(), p.bytes.data() + e.written, left, MSG_NOSIGNAL)
                      : ::write(e.fd.get(), p.bytes.data() + e.written, left);
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // EAGAIN marks the endpoint blocked, which ends this loop until poll reports
                // POLLOUT; EINTR simply retries.
                e.blocked = errno == EAGAIN;
                continue;
            }
            log(e, std::string("write: ") + std::strerror(errno));
            // Only TCP endpoints are marked dead; the pty stays watched but loses its whole queue.
            if (e.tcp)
                e.dead = true;
            e.out.clear();
            e.written = 0;
            e.pendingBytes = 0;
            return;
        }
        e.written += static_cast<std::size_t>(n);
        if (e.written < p.bytes.size())
            continue;
        if (p.endsReply) {
            // The time is taken after the last byte went to the kernel, not at the start of the
            // pass.
            lastReplyEnd = Clock::now();
            cv.notify_all();
        }
        e.pendingBytes -= p.bytes.size();
        e.written = 0;
        e.out.erase(e.out.begin());
    }
}

DtuSimulator::DtuSimulator(DtuOptions options) : d(std::make_unique<Impl>(std::move(options))) {}

DtuSimulator::~DtuSimulator() = default;

const std::string& DtuSimulator::ptyPath() const
{
    return d->ptyPath;
}

std::uint16_t DtuSimulator::tcpPort() const
{
    return d->port;
}

void DtuSimulator::setFault(std::uint16_t command, DtuFault fault, std::chrono::milliseconds delay)
{
    std::lock_guard lock(d->m);
    // Setting None removes the entry, so faults holds only active faults.
    if (fault == DtuFault::None)
        d->faults.erase(command);
    else
        d->faults[command] = {fault, delay};
}

void DtuSimulator::clearFaults()
{
    std::lock_guard lock(d->m);
    d->faults.clear();
}

void DtuSimulator::setParam(std::uint16_t number, std::vector<std::uint8_t> value, ParamList list)
{
    std::lock_guard lock(d->m);
    auto& table = list == ParamList::Main ? d->device.params : d->device.exParams;
    table[number] = std::move(value);
}

std::vector<std::uint8_t> DtuSimulator::param(std::uint16_t number, ParamList list) const
{
    std::lock_guard lock(d->m);
    const auto& table = list == ParamList::Main ? d->device.params : d->device.exParams;
    const auto it = table.find(number);
    // A missing parameter reads as an empty vector, the same as a parameter whose stored value is
    // empty.
    return it == table.end() ? std::vector<std::uint8_t>{} : it->second;
}

void DtuSimulator::setSignal(std::uint8_t value)
{
    std::lock_guard lock(d->m);
    d->device.signal = value;
}

void DtuSimulator::setState(std::uint8_t value)
{
    std::lock_guard lock(d->m);
    d->device.state = value;
}

void DtuSimulator::setClock(std::string text)
{
    std::lock_guard lock(d->m);
    // The text is stored as given; setClock does not check it.
    d->device.clock = std::move(text);
}

std::string DtuSimulator::clock() const
{
    std::lock_guard lock(d->m);
    return d->device.clock;
}

std::uint8_t DtuSimulator::state() const
{
    std::lock_guard lock(d->m);
    return d->device.state;
}

std::uint8_t DtuSimulator::channel() const
{
    std::lock_guard lock(d->m);
    return d->device.channel;
}

std::uint8_t DtuSimulator::workMode() const
{
    std::lock_guard lock(d->m);
    return d->device.workMode;
}

void DtuSimulator::setInputs(std::uint8_t bits)
{
    std::lock_guard lock(d->m);
    d->device.inputs = bits;
}

std::uint8_t DtuSimulator::relays() const
{
    std::lock_guard lock(d->m);
    return d->device.relays;
}

std::vector<DtuSocket> DtuSimulator::sockets() const
{
    std::lock_guard lock(d->m);
    std::vector<DtuSocket> out;
    for (const auto& [number, s] : d->device.sockets)
        out.push_back(s);
    return out;
}

std::vector<DtuFrame> DtuSimulator::frames() const
{
    std::lock_guard lock(d->m);
    return d->frames;
}

std::vector<std::vector<std::uint8_t>> DtuSimulator::rawReceived() const
{
    std::lock_guard lock(d->m);
    return d->raw;
}

std::size_t DtuSimulator::rejectedFrames() const
{
    std::lock_guard lock(d->m);
    return d->rejected;
}

std::vector<std::string> DtuSimulator::logins() const
{
    std::lock_guard lock(d->m);
    return d->logins;
}

std::size_t DtuSimulator::tcpConnections() const
{
    std::lock_guard lock(d->m);
    return static_cast<std::size_t>(std::count_if(d->connections.begin(), d->connections.end(),
                                                  [](const auto& c) { return !c->dead; }));
}

bool DtuSimulator::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->m);
    // wait_for with a predicate returns false when the timeout passes before the count is reached.
    return d->cv.wait_for(lock, timeout, [&] { return d->frames.size() >= count; });
}

bool DtuSimulator::waitForRawBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->m);
    return d->cv.wait_for(lock, timeout, [&] { return d->rawBytes >= count; });
}

bool DtuSimulator::waitForRejected(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->m);
    return d->cv.wait_for(lock, timeout, [&] { return d->rejected >= count; });
}

bool DtuSimulator::waitForLogins(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->m);
    return d->cv.wait_for(lock, timeout, [&] { return d->logins.size() >= count; });
}

bool DtuSimulator::waitForTcpConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->m);
    // Unlike the other waits, this one needs exactly count live connections, so it can also wait
    // for the number to fall.
    return d->cv.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(d->connections.begin(), d->connections.end(),
                                                      [](const auto& c) { return !c->dead; })) ==
               count;
    });
}

void DtuSimulator::sendUnsolicited(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard lock(d->m);
        const auto now = Clock::now();
        for (Endpoint* e : d->endpoints()) {
            // Sent only to served endpoints, as a non-reply fragment due at once. Each endpoint
            // gets its own copy of bytes.
            if (e->served())
                d->enqueue(*e, {now, bytes, false});
        }
    }
    // The wake-up comes after the lock is released, so the thread can run writeDue on its next
    // pass.
    d->wakeUp();
}

std::chrono::steady_clock::time_point DtuSimulator::lastReplyEnd() const
{
    std::lock_guard lock(d->m);
    return d->lastReplyEnd;
}

void DtuSimulator::dropTcpConnections()
{
    std::unique_lock lock(d->m);
    // The ticket lets overlapping calls each wait for a pass that began after their own request.
    // The call returns after at most two seconds, whether or not the drop was done.
    const std::uint64_t ticket = ++d->dropRequested;
    d->wakeUp();
    d->cv.wait_for(lock, std::chrono::seconds(2), [&] { return d->dropDone >= ticket; });
}

} // namespace sim
