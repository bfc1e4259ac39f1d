#include "os/posix_comm.h"

#include "os/byte_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace commapi {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

constexpr std::size_t kDefaultQueue = 4096;
// Longer time-outs than this count as none (and keep the clock arithmetic in range).
constexpr std::uint64_t kMaxTimeoutMs = std::uint64_t(1) << 40;
// How long a device that a read found empty counts as still empty for a
// queue count that already has bytes to report.
constexpr milliseconds kStillEmpty{1};
// Longest time a close lets the kernel's output queue drain.
constexpr milliseconds kMaxCloseDrain{1000};

std::optional<TimePoint> DeadlineAfter(std::uint64_t ms)
{
    if (ms >= kMaxTimeoutMs)
        return std::nullopt;
    return Clock::now() + milliseconds(ms);
}

// Time in whole milliseconds (rounded up) until t, for poll(); never negative.
int MsUntil(TimePoint t)
{
    const auto left = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Bits on the wire per character for the stored line format.
unsigned BitsPerChar(const DCB& d)
{
    return 1u + d.ByteSize + (d.Parity != NOPARITY ? 1u : 0u) +
           (d.StopBits == ONESTOPBIT ? 1u : 2u);
}

// Time `bytes` characters take on the wire, at least 1 ms.
milliseconds WireTime(std::size_t bytes, const DCB& d)
{
    const std::uint64_t rate = std::max<DWORD>(d.BaudRate, 1);
    const std::uint64_t ms = (std::uint64_t(bytes) * BitsPerChar(d) * 1000 + rate - 1) / rate;
    return milliseconds(std::clamp<std::uint64_t>(ms, 1, kMaxTimeoutMs));
}

int OutputQueued(int fd)
{
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) < 0 || n < 0)
        return 0;
    return n;
}

// Modem line ioctls fail on pseudo-terminals; that is not an error here.
bool ModemLine(int fd, unsigned long request, int bits)
{
    if (ioctl(fd, request, &bits) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

void WakeFd(int fd)
{
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still wakes the reader.
    [[maybe_unused]] ssize_t rc = write(fd, &one, sizeof one);
}

// Empties an eventfd that WakeFd wrote, so the next poll() waits again.
void DrainFd(int fd)
{
    std::uint64_t v;
    [[maybe_unused]] ssize_t rc = ::read(fd, &v, sizeof v);
}

// Unix98 pty slaves (/dev/pts/N) have majors 136 to 143; N = (major - 136) * 256 + minor.
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;
// The pty multiplexer /dev/ptmx: each open of it is the master of one pty.
constexpr unsigned kPtmxMajor = 5, kPtmxMinor = 2;

int PtySlaveIndex(dev_t rdev)
{
    const unsigned maj = major(rdev);
    if (maj < kPtySlaveMajorFirst || maj > kPtySlaveMajorLast)
        return -1;
    return static_cast<int>((maj - kPtySlaveMajorFirst) * 256 + minor(rdev));
}

// The pty index of a master descriptor of another process ("tty-index" in its fdinfo), -1 if
// unknown.
int PtmxIndexOf(const char* pid, const char* fd)
{
    char path[320];
    std::snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, fd);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[128];
    int index = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "tty-index: %d", &index) == 1)
            break;
    std::fclose(f);
    return index;
}

} // namespace

namespace posix {

bool HeldByAnotherProcess(dev_t device)
{
    // Each open of /dev/ptmx makes a pty of its own: nobody shares it.
    if (device == makedev(kPtmxMajor, kPtmxMinor))
        return false;
    const int ptyIndex = PtySlaveIndex(device);
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const std::string self = std::to_string(getpid());
    bool held = false;
    while (!held) {
        const dirent* e = readdir(proc);
        if (!e)
            break;
        const char* pid = e->d_name;
        if (!std::all_of(pid, pid + std::strlen(pid),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            self == pid)
            continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
        // Processes whose descriptors we may not see (another user's, for a non-root
        // caller) or that have just ended are skipped.
        const int dirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        DIR* fds = fdopendir(dirFd);
        if (!fds) {
            close(dirFd);
            continue;
        }
        bool holds = false, farSide = false;
        while (const dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st;
            if (fstatat(dirFd, f->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == device)
                holds = true;
            else if (ptyIndex >= 0 && st.st_rdev == makedev(kPtmxMajor, kPtmxMinor) &&
                     PtmxIndexOf(pid, f->d_name) == ptyIndex)
                farSide = true;
        }
        closedir(fds);
        held = holds && !farSide;
    }
    closedir(proc);
    return held;
}

DWORD CountEvents(const serial_icounter_struct& before, const serial_icounter_struct& now,
                  DWORD& errors)
{
    DWORD events = 0;
    if (now.cts != before.cts)
        events |= EV_CTS;
    if (now.dsr != before.dsr)
        events |= EV_DSR;
    if (now.dcd != before.dcd)
        events |= EV_RLSD;
    if (now.rng != before.rng)
        events |= EV_RING;
    if (now.brk != before.brk) {
        events |= EV_BREAK;
        errors |= CE_BREAK;
    }
    if (now.frame != before.frame)
        errors |= CE_FRAME;
    if (now.overrun != before.overrun)
        errors |= CE_OVERRUN;
    if (now.parity != before.parity)
        errors |= CE_RXPARITY;
    if (now.frame != before.frame || now.overrun != before.overrun || now.parity != before.parity)
        events |= EV_ERR;
    if (now.buf_overrun != before.buf_overrun)
        errors |= CE_RXOVER;
    return events;
}

} // namespace posix

namespace {

// The signal that ends a modem-line wait (TIOCMIWAIT) at close, or -1 when it
// cannot be had. Its handler does nothing; it is installed once, and only where
// the program left the signal alone (a program's own use of it wins, and the
// modem-line events are then not watched).
int ModemWakeSignal()
{
    static const int sig = [] {
        const int s = SIGRTMIN + 6;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO))
            return -1;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the wait returns EINTR
        return sigaction(s, &sa, nullptr) == 0 ? s : -1;
    }();
    return sig;
}

} // namespace

struct PosixCommApi::Port {
    // Fixed from open to close.
    int fd = -1;
    int wakeFd = -1;            // wakes the driver thread; it drains the counter
    int stopFd = -1;            // set once at close or loss and never drained: ends callers' poll()
    int inputFd = -1;           // tells callers polling for input that another thread took bytes
    int watchFd = -1;           // wakes the thread that watches the device for an event wait
    int writerFd = -1;          // wakes the thread that writes for its waiter when the write ends
    bool writerPolling = false; // that thread is inside poll()
    bool isPty = false; // a pty slave: no modem lines, no line counters, no output queue to ask
    std::thread thread;
    // The modem-line watcher (only where the driver keeps line counters).
    std::thread modemThread;
    bool modemStop = false;
    bool modemDone = false;

    std::mutex m;
    std::condition_variable changed; // any change a blocked caller may look at

    std::atomic<bool> closing{false}; // written with the mutex held, read also without
    // errno of the device loss, 0 while the device is there; written with the
    // mutex held, read also without.
    std::atomic<int> lost{0};
    std::atomic<bool> writing{false}; // a write is pending (p.write is set)
    // Threads inside poll() or read() on the descriptors, which the close
    // waits for; written with the mutex held, except by a watcher that leaves.
    std::atomic<int> pollers{0};
    // False once the kernel's output queue was seen empty and nothing was written
    // since: it can only have stayed empty, so it need not be asked again.
    bool outputMayQueue = true;

    DCB dcb;
    COMMTIMEOUTS timeouts;
    std::size_t inCapacity = kDefaultQueue;
    std::size_t outCapacity = kDefaultQueue;
    ByteQueue input;
    bool inputStalled = false; // the driver thread stopped asking for input (queue full)
    // A read found the device empty and the driver thread, which watches it, has
    // not woken since: new bytes wake it, so a waiter need not ask the device.
    bool deviceSeenEmpty = false;
    int inputWatchers = 0;  // callers inside poll() for input
    int inputFallbacks = 0; // callers waiting for input that rely on the driver thread
    // A thread blocked on the pending event wait's event polls the device (with
    // watchFd): the driver thread leaves the input to it.
    std::atomic<bool> waitWatched{false};
    // The thread that starts the next event wait sleeps in WaitCommActivity:
    // it polls the device itself, and events raised meanwhile wake it once.
    bool parked = false;
    bool parkWoken = false; // watchFd written for it since it parked
    bool driverReading = false;         // the driver thread's poll asks for input
    bool readingDevice = false;         // a thread is inside read() on fd, without the mutex
    bool writingDevice = false;         // WriteFile is inside write() on fd, without the mutex
    int writeWaiters = 0;               // WriteFile calls waiting for that write to end
    int readWaiters = 0;                // threads waiting for that read to end
    bool watcherWaitsForReader = false; // the event wait's watcher left the bytes to that read
    std::condition_variable readDone;
    unsigned purges = 0; // input purges so far
    // When a read last found the device empty (and nothing was read since).
    bool emptySeen = false;
    TimePoint emptySeenAt;
    // The pending event wait's event, read without the mutex when a wait looks
    // for the port it belongs to.
    std::atomic<HANDLE> waitEvent{0};
    bool inputFdSet = false; // inputFd written and not yet drained
    DWORD errors = 0;
    // XOFF sent because the input queue came within XoffLim of full (fInX); while
    // it stands, output is held unless fTXContinueOnXoff is set.
    bool xoffSent = false;
    bool haveCounts = false;
    serial_icounter_struct counts{};
    DWORD mask = 0;
    DWORD history = 0; // events within the mask since the last wait

    struct Read {
        OVERLAPPED* ov;
        std::uint8_t* buf;
        DWORD count;
        DWORD done;
        bool anyByte; // complete as soon as one byte is in
        std::optional<TimePoint> total;
        DWORD interval; // ms, 0 = none
        std::optional<TimePoint> intervalEnd;
    };
    struct Write {
        OVERLAPPED* ov;
        std::vector<std::uint8_t> rest; // the bytes not yet taken by the device
        std::size_t offset;
        DWORD count;
        DWORD done;
        std::optional<TimePoint> total;
        // A record without an event is waited for through GetOverlappedResult:
        // the thread waiting there writes the rest itself, not the driver thread.
        bool byWaiter = false;
    };
    struct Wait {
        OVERLAPPED* ov;
        DWORD* mask;
    };
    std::optional<Read> read;
    std::optional<Write> write;
    std::optional<Wait> wait;

    bool Holds(const OVERLAPPED* ov) const
    {
        return (read && read->ov == ov) || (write && write->ov == ov) || (wait && wait->ov == ov);
    }
    std::size_t WriteRemaining() const { return write ? write->rest.size() - write->offset : 0; }
    void Wake() const { WakeFd(wakeFd); }
    // Output waits for our own XON after an XOFF that a filling input queue made us send.
    bool OutputHeld() const { return xoffSent && !(dcb.Flags & fTXContinueOnXoff); }
    // Bytes left the queue: send XON once it is down to XonLim, and let the driver
    // thread ask for input again.
    void NoteRoom()
    {
        if (xoffSent && input.size() <= dcb.XonLim) {
            xoffSent = false;
            if (!lost)
                tcflow(fd, TCION);
            changed.notify_all();
            if (write)
                Wake();
        }
        if (inputStalled && input.size() < inCapacity) {
            inputStalled = false;
            Wake();
        }
    }
    // Bytes came into the queue: with fInX, send XOFF once fewer than XoffLim bytes are free.
    void NoteFill()
    {
        if ((dcb.Flags & fInX) && !xoffSent && !lost && input.size() + dcb.XoffLim >= inCapacity) {
            xoffSent = true;
            tcflow(fd, TCIOFF);
        }
    }
};

namespace {

// Locks the port's mutex; false (last error set) when h named no open port.
// The caller declares p before lock, so the port outlives the lock.
bool LockPort(CommApi& api, const std::shared_ptr<PosixCommApi::Port>& p,
              std::unique_lock<std::mutex>& lock)
{
    if (!p) {
        api.SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    lock = std::unique_lock(p->m);
    if (p->closing) {
        lock.unlock();
        api.SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// Resets the record's event at the start of an operation; a bad event handle
// is the caller's to find out and does not change the call's last error.
void ResetRecordEvent(CommApi& api, const OVERLAPPED& ov)
{
    if (ov.hEvent == 0)
        return;
    const DWORD saved = api.GetLastError();
    api.ResetEvent(ov.hEvent);
    api.SetLastError(saved);
}

} // namespace

namespace posix {

DCB DcbFromLine(const LineSettings& s)
{
    DCB d;
    d.DCBlength = sizeof(DCB);
    d.BaudRate = s.rate;
    d.Flags = fBinary;
    switch (s.cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (!(s.cflag & PARENB))
        d.Parity = NOPARITY;
    else if (s.cflag & CMSPAR)
        d.Parity = (s.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (s.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // Two stop bits with five data bits is what the UART sends as one and a half.
    if (s.cflag & CSTOPB)
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    else
        d.StopBits = ONESTOPBIT;
    d.XonChar = static_cast<char>(s.cc[VSTART]);
    d.XoffChar = static_cast<char>(s.cc[VSTOP]);
    return d;
}

bool LineFromDcb(const DCB& d, LineSettings& s)
{
    if (d.BaudRate == 0)
        return false;
    tcflag_t size;
    switch (d.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t parity;
    switch (d.Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    case MARKPARITY: parity = PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: parity = PARENB | CMSPAR; break;
    default: return false;
    }
    tcflag_t stop;
    switch (d.StopBits) {
    case ONESTOPBIT: stop = 0; break;
    case ONE5STOPBITS:
        if (d.ByteSize != 5)
            return false;
        stop = CSTOPB;
        break;
    case TWOSTOPBITS:
        if (d.ByteSize == 5)
            return false;
        stop = CSTOPB;
        break;
    default: return false;
    }
    const DWORD rts = (d.Flags & fRtsControlMask) >> fRtsControlShift;
    const bool ctsFlow = (d.Flags & fOutxCtsFlow) || rts == RTS_CONTROL_HANDSHAKE;

    s.cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    s.cflag |= CLOCAL | CREAD | size | parity | stop | (ctsFlow ? CRTSCTS : 0);
    s.iflag &= ~(INPCK | IXON | IXOFF);
    if (d.Flags & fParity)
        s.iflag |= INPCK;
    if (d.Flags & fOutX)
        s.iflag |= IXON;
    if (d.Flags & fInX)
        s.iflag |= IXOFF;
    s.cc[VSTART] = static_cast<std::uint8_t>(d.XonChar);
    s.cc[VSTOP] = static_cast<std::uint8_t>(d.XoffChar);
    s.rate = d.BaudRate;
    return true;
}

} // namespace posix

std::string DevicePathForPort(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    // COMn (n >= 1, decimal) is the n-th serial port, counted from ttyS0.
    if (name.size() > 3 && name.size() <= 12 && strncasecmp(name.c_str(), "COM", 3) == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long long n = std::stoull(name.substr(3));
        if (n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + name;
}

CommApi& SystemCommApi()
{
    static PosixCommApi api;
    return api;
}

PosixCommApi::~PosixCommApi()
{
    std::map<HANDLE, std::shared_ptr<Port>> ports;
    {
        std::lock_guard lock(portsMutex_);
        ports.swap(ports_);
    }
    for (auto& [h, p] : ports)
        Shutdown(*p);
}

std::size_t PosixCommApi::OpenPortCount()
{
    std::shared_lock lock(portsMutex_);
    return ports_.size();
}

const std::shared_ptr<PosixCommApi::Port>& PosixCommApi::FindPort(HANDLE h)
{
    // Most calls on a thread are for the port it used last: that look-up is
    // kept, so they take no shared lock. Handles are never reused, so a kept
    // port that has since been closed is found closing (LockPort), never
    // mistaken for another. The reference is good until the thread's next look-up.
    thread_local struct {
        const PosixCommApi* api = nullptr;
        HANDLE h = 0;
        std::shared_ptr<Port> port;
    } last;
    if (last.port && last.api == this && last.h == h)
        return last.port;
    std::shared_lock lock(portsMutex_);
    auto it = ports_.find(h);
    last.api = this;
    last.h = h;
    last.port = it == ports_.end() ? nullptr : it->second;
    return last.port;
}

HANDLE PosixCommApi::CreateFile(const std::string& name)
{
    const std::string path = DevicePathForPort(name);
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(errno);
        return INVALID_HANDLE_VALUE;
    }
    int wakeFd = -1, stopFd = -1, inputFd = -1, watchFd = -1, writerFd = -1;
    bool exclusive = false;
    auto fail = [&](int err) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        for (int f : {fd, wakeFd, stopFd, inputFd, watchFd, writerFd})
            if (f >= 0)
                close(f);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    };

    if (!isatty(fd))
        return fail(ENOTTY);
    if (flock(fd, LOCK_EX | LOCK_NB) < 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(fd, TIOCEXCL) == 0)
        exclusive = true;
    else if (errno != ENOTTY && errno != EINVAL)
        return fail(errno);
    // flock binds only those who use it, and TIOCEXCL does not bind root: a port
    // that another process has open is busy as well.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(errno);
    if (posix::HeldByAnotherProcess(st.st_rdev))
        return fail(EBUSY);

    posix::LineSettings s;
    if (!posix::GetLineSettings(fd, s))
        return fail(errno);
    // Raw bytes both ways, no flow control (the DCB at open says none). The rate
    // and the character format stay as the device had them.
    s.iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    s.oflag = 0;
    s.lflag = 0;
    s.cflag &= ~CRTSCTS;
    s.cflag |= CLOCAL | CREAD;
    // VMIN 1 rather than 0: a non-blocking read of an empty queue then fails with
    // EAGAIN, so a read of 0 bytes only ever means the device has gone.
    s.cc[VMIN] = 1;
    s.cc[VTIME] = 0;
    if (!posix::SetLineSettings(fd, s))
        return fail(errno);
    if (!posix::GetLineSettings(fd, s))
        return fail(errno);

    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return fail(errno);
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0)
        return fail(errno);
    inputFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inputFd < 0)
        return fail(errno);
    watchFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watchFd < 0)
        return fail(errno);
    writerFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (writerFd < 0)
        return fail(errno);

    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->wakeFd = wakeFd;
    port->stopFd = stopFd;
    port->inputFd = inputFd;
    port->watchFd = watchFd;
    port->writerFd = writerFd;
    port->dcb = posix::DcbFromLine(s);
    port->isPty = S_ISCHR(st.st_mode) && PtySlaveIndex(st.st_rdev) >= 0;
    // A pty answers the line counters and the modem wait with ENOTTY: it has no
    // modem lines, breaks or line errors, so those events never come there.
    port->haveCounts = !port->isPty && ioctl(fd, TIOCGICOUNT, &port->counts) == 0;
    try {
        port->thread = std::thread([this, raw = port.get()] { DriverLoop(*raw); });
    } catch (const std::system_error& e) {
        return fail(e.code().value() ? e.code().value() : EAGAIN);
    }
    if (port->haveCounts && ModemWakeSignal() >= 0) {
        try {
            port->modemThread = std::thread([this, raw = port.get()] { ModemLoop(*raw); });
        } catch (const std::system_error&) {
            // Without the watcher the port still works; only modem-line events are missing.
            port->modemDone = true;
        }
    }

    const HANDLE h = NewHandle();
    std::lock_guard lock(portsMutex_);
    ports_[h] = std::move(port);
    return h;
}

std::shared_ptr<PosixCommApi::Port> PosixCommApi::PortWaitingOn(DWORD count, const HANDLE* evs)
{
    std::shared_lock lock(portsMutex_);
    for (const auto& [h, p] : ports_) {
        const HANDLE ev = p->waitEvent.load();
        if (ev != 0 && std::find(evs, evs + count, ev) != evs + count)
            return p;
    }
    return nullptr;
}

DWORD PosixCommApi::WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                           DWORD timeoutMs)
{
    if (count == 0 || evs == nullptr || waitAll)
        return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, timeoutMs);
    const auto p = PortWaitingOn(count, evs);
    if (!p)
        return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, timeoutMs);
    const TimePoint start = Clock::now();
    if (const auto result = WatchForPortWait(*p, count, evs, timeoutMs))
        return *result;
    // The wait ended or the port went away while we watched: its event says the rest.
    DWORD left = timeoutMs;
    if (timeoutMs != INFINITE) {
        const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        left = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
    }
    return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, left);
}

std::optional<DWORD> PosixCommApi::WatchForPortWait(Port& p, DWORD count, const HANDLE* evs,
                                                    DWORD timeoutMs)
{
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    std::unique_lock lock(p.m);
    // One watcher per port; another thread waiting for the same event sleeps
    // in the plain wait and is woken with the event.
    if (p.closing || p.waitWatched)
        return std::nullopt;
    p.waitWatched = true;
    // Counted as a poller: the close keeps watchFd open until we are gone.
    ++p.pollers;
    const HANDLE ours = p.waitEvent.load();
    Waiter waiter;
    waiter.fd = p.watchFd;
    std::optional<DWORD> result;
    for (;;) {
        // Bytes that are there already end the poll at once. While another
        // thread reads the device, its bytes are left to it: it wakes us when done.
        const bool askInput = p.input.size() < p.inCapacity && !p.watcherWaitsForReader;
        const bool watch = p.wait && !p.lost && !p.closing;
        lock.unlock();
        result = TryWaitOrEnter(count, evs, false, waiter);
        if (result || !watch || (timed && Clock::now() >= deadline)) {
            if (!result)
                LeaveWait(count, evs, waiter);
            if (!result && watch)
                result = WAIT_TIMEOUT;
            lock.lock();
            break;
        }
        // SetEvent of one of the events writes watchFd; a close writes stopFd.
        pollfd fds[3] = {{p.fd, static_cast<short>(askInput ? POLLIN : 0), 0},
                         {p.watchFd, POLLIN, 0},
                         {p.stopFd, POLLIN, 0}};
        const int rc = poll(fds, 3, timed ? MsUntil(deadline) : -1);
        const int pollErr = errno;
        LeaveWait(count, evs, waiter);
        if (fds[1].revents & POLLIN)
            DrainFd(p.watchFd);
        // Woken because another thread completed the wait: we leave without
        // the port's mutex, which that thread may still hold.
        if (fds[0].revents == 0 && ours != 0) {
            const auto done = TryWaitOrEnter(count, evs, false, waiter, false);
            if (done && *done < WAIT_OBJECT_0 + count && evs[*done - WAIT_OBJECT_0] == ours) {
                p.waitWatched = false;
                if (p.pollers.fetch_sub(1) == 1 && p.closing) {
                    std::lock_guard closeLock(p.m);
                    p.changed.notify_all();
                }
                return done;
            }
            if (done) {
                lock.lock();
                result = done;
                break;
            }
        }
        lock.lock();
        if (rc < 0 && pollErr != EINTR && pollErr != ENOMEM) {
            // The port cannot be watched: the driver thread takes over below.
            break;
        }
        p.deviceSeenEmpty = false;
        const short re = fds[0].revents;
        if (!p.closing && !p.lost && (re & (POLLIN | POLLHUP | POLLERR))) {
            if (p.readingDevice)
                p.watcherWaitsForReader = true;
            else
                TakeInput(p, lock);
        }
        if (!p.closing && !p.lost && (re & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
    }
    p.waitWatched = false;
    if (--p.pollers == 0 && p.closing) // only the close waits for this
        p.changed.notify_all();
    // A wait that is still pending as we leave (a time-out, another event) is
    // the driver thread's to serve again.
    if (p.wait && !p.closing)
        p.Wake();
    return result;
}

bool PosixCommApi::CloseHandle(HANDLE h)
{
    // Most handles closed are events: a shared look-up first, so closing one does
    // not hold up every other port's calls.
    if (!FindPort(h))
        return CommApiBase::CloseHandle(h);
    std::shared_ptr<Port> p;
    {
        std::lock_guard lock(portsMutex_);
        auto it = ports_.find(h);
        if (it != ports_.end()) {
            p = std::move(it->second);
            ports_.erase(it);
        }
    }
    if (!p)
        return CommApiBase::CloseHandle(h);
    Shutdown(*p);
    return true;
}

void PosixCommApi::Shutdown(Port& p)
{
    {
        std::lock_guard lock(p.m);
        p.closing = true;
        p.changed.notify_all();
    }
    WakeFd(p.wakeFd);
    WakeFd(p.stopFd);
    if (p.thread.joinable())
        p.thread.join();
    if (p.modemThread.joinable()) {
        // TIOCMIWAIT ends only on a line change or a signal. The watcher looks at
        // modemStop before each wait, so a signal that comes just before a wait
        // is sent again after a short while.
        std::unique_lock lock(p.m);
        p.modemStop = true;
        while (!p.modemDone) {
            pthread_kill(p.modemThread.native_handle(), ModemWakeSignal());
            p.changed.wait_for(lock, milliseconds(20), [&] { return p.modemDone; });
        }
        lock.unlock();
        p.modemThread.join();
    }

    bool lost;
    DCB dcb;
    {
        std::unique_lock lock(p.m);
        if (p.read)
            CompleteRead(p, ERROR_OPERATION_ABORTED);
        if (p.write)
            CompleteWrite(p, ERROR_OPERATION_ABORTED);
        if (p.wait)
            CompleteWait(p, ERROR_OPERATION_ABORTED, 0);
        p.changed.notify_all();
        // Callers still inside poll() on the descriptor leave through stopFd.
        p.changed.wait(lock, [&] { return p.pollers == 0; });
        lost = p.lost != 0;
        dcb = p.dcb;
    }

    if (!lost) {
        // Let what the kernel still holds go out for about the time it takes,
        // bounded: tcdrain() could wait forever under flow control.
        int queued = OutputQueued(p.fd);
        const auto end =
            Clock::now() + std::min(kMaxCloseDrain, WireTime(queued, dcb) + milliseconds(50));
        while (queued > 0 && Clock::now() < end) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(WireTime(queued, dcb), end - Clock::now()));
            queued = OutputQueued(p.fd);
        }
        tcflush(p.fd, TCOFLUSH);
    }
    ioctl(p.fd, TIOCNXCL);
    flock(p.fd, LOCK_UN);

    std::lock_guard lock(p.m);
    close(p.fd);
    close(p.wakeFd);
    close(p.stopFd);
    close(p.inputFd);
    close(p.watchFd);
    close(p.writerFd);
    p.fd = p.wakeFd = p.stopFd = p.inputFd = p.watchFd = p.writerFd = -1;
}

// --- completion helpers (port mutex held) ---------------------------------

void PosixCommApi::Complete(Port& p, OVERLAPPED* ov, DWORD status, DWORD bytes)
{
    // The status goes last: a thread that sees it (without the mutex) sees the count.
    ov->InternalHigh = bytes;
    std::atomic_ref<DWORD>(ov->Internal).store(status, std::memory_order_release);
    if (ov->hEvent != 0) {
        // Setting the event under the port's mutex: nobody can see the record
        // completed and reuse it before the event is set.
        const DWORD saved = GetLastError();
        SetEvent(ov->hEvent);
        SetLastError(saved);
    }
    p.changed.notify_all();
}

void PosixCommApi::CompleteRead(Port& p, DWORD status)
{
    const Port::Read r = *p.read;
    p.read.reset();
    Complete(p, r.ov, status, r.done);
}

void PosixCommApi::CompleteWrite(Port& p, DWORD status)
{
    const bool all = p.write->done == p.write->count && p.write->count > 0;
    OVERLAPPED* ov = p.write->ov;
    const DWORD done = p.write->done;
    p.write.reset();
    p.writing = false;
    // A cancel, a purge or a time-out from another thread ends the waiter's poll.
    if (p.writerPolling)
        WakeFd(p.writerFd);
    Complete(p, ov, status, done);
    if (status == 0 && all)
        RaiseEvents(p, EV_TXEMPTY);
}

void PosixCommApi::CompleteWait(Port& p, DWORD status, DWORD events)
{
    const Port::Wait w = *p.wait;
    p.wait.reset();
    p.waitEvent = 0;
    if (w.mask)
        *w.mask = events;
    Complete(p, w.ov, status, 0);
}

void PosixCommApi::RaiseEvents(Port& p, DWORD events)
{
    events &= p.mask;
    if (events == 0)
        return;
    if (p.wait) {
        CompleteWait(p, 0, events);
        return;
    }
    p.history |= events;
    if (p.parked && !p.parkWoken) {
        p.parkWoken = true;
        WakeFd(p.watchFd);
    }
}

// Moves queued bytes into the pending read and completes it when satisfied.
void PosixCommApi::ServeRead(Port& p)
{
    if (!p.read)
        return;
    Port::Read& r = *p.read;
    const std::size_t n = std::min<std::size_t>(r.count - r.done, p.input.size());
    if (n > 0) {
        p.input.Take(r.buf + r.done, n);
        r.done += static_cast<DWORD>(n);
        p.NoteRoom();
    }
    if (r.done == r.count || (r.anyByte && r.done > 0)) {
        CompleteRead(p, 0);
        return;
    }
    if (n > 0 && r.interval != 0)
        r.intervalEnd = Clock::now() + milliseconds(r.interval);
}

DWORD PosixCommApi::TakeCounts(Port& p)
{
    serial_icounter_struct c{};
    if (!p.haveCounts || p.lost || ioctl(p.fd, TIOCGICOUNT, &c) != 0)
        return 0;
    const DWORD events = posix::CountEvents(p.counts, c, p.errors);
    p.counts = c;
    return events;
}

void PosixCommApi::MarkLost(Port& p, int err)
{
    if (p.lost || p.closing)
        return;
    p.lost = err ? err : EIO;
    if (p.read)
        CompleteRead(p, p.lost);
    if (p.write)
        CompleteWrite(p, p.lost);
    if (p.wait)
        CompleteWait(p, p.lost, 0);
    WakeFd(p.stopFd);
    p.changed.notify_all();
}

// A failed overlapped call: the record holds the failure and its event is set,
// unless the record belongs to an operation still running on the port.
void PosixCommApi::FailCall(Port* p, OVERLAPPED* ov, DWORD err)
{
    if (ov && !(p && p->Holds(ov))) {
        ov->InternalHigh = 0;
        std::atomic_ref<DWORD>(ov->Internal).store(err, std::memory_order_release);
        if (ov->hEvent != 0)
            SetEvent(ov->hEvent);
    }
    SetLastError(err);
}

// --- the driver thread -----------------------------------------------------

void PosixCommApi::TakeInput(Port& p, std::unique_lock<std::mutex>& lock)
{
    // One thread reads the device at a time, so chunks join the queue in the
    // order they came; another that finds it busy waits for that read (a
    // moment: the descriptor never blocks) and takes its bytes as its own.
    if (p.readingDevice) {
        ++p.readWaiters;
        p.readDone.wait(lock, [&] { return !p.readingDevice; });
        --p.readWaiters;
        return;
    }
    // A watcher of an event wait that left the bytes to this read looks again
    // once it is over, unless the wait has ended (its event woke the watcher).
    struct HandBack {
        Port& p;
        ~HandBack()
        {
            if (!p.watcherWaitsForReader)
                return;
            p.watcherWaitsForReader = false;
            if (p.waitWatched && p.wait)
                WakeFd(p.watchFd);
        }
    } handBack{p};
    std::uint8_t buf[4096];
    // Take what is there first: bytes that came before a hang-up still count.
    for (int i = 0; i < 16 && !p.lost && !p.closing && p.input.size() < p.inCapacity; ++i) {
        const std::size_t want = std::min(sizeof buf, p.inCapacity - p.input.size());
        // The read runs without the mutex, so the port's other calls do not
        // wait for it; the close keeps the descriptor open until it is done.
        const unsigned purges = p.purges;
        p.readingDevice = true;
        ++p.pollers;
        lock.unlock();
        const ssize_t n = ::read(p.fd, buf, want);
        const int err = errno;
        lock.lock();
        p.readingDevice = false;
        if (p.readWaiters > 0)
            p.readDone.notify_all();
        if (--p.pollers == 0 && p.closing) // only the close waits for this
            p.changed.notify_all();
        // A purge while the bytes were on their way discards them too.
        if (p.closing || (n > 0 && p.purges != purges))
            break;
        errno = err;
        if (n > 0) {
            p.emptySeen = false;
            p.deviceSeenEmpty = false;
            std::size_t kept = static_cast<std::size_t>(n);
            // Breaks and line errors come in with the bytes (as NULs): the counters
            // tell them apart.
            DWORD ev = TakeCounts(p);
            if (p.dcb.Flags & fNull)
                kept = static_cast<std::size_t>(std::remove(buf, buf + kept, 0) - buf);
            // fDsrSensitivity: bytes that arrive while DSR is off are dropped. A
            // device without modem lines (a pty) counts as DSR on.
            int lines = 0;
            if ((p.dcb.Flags & fDsrSensitivity) && !p.isPty && ioctl(p.fd, TIOCMGET, &lines) == 0 &&
                !(lines & TIOCM_DSR))
                kept = 0;
            if (kept > 0) {
                const bool below80 = p.input.size() * 5 < p.inCapacity * 4;
                p.input.Append(buf, kept);
                // A caller polling the device would not wake for bytes taken
                // from under it.
                if (p.inputWatchers > 0 && !p.inputFdSet) {
                    p.inputFdSet = true;
                    WakeFd(p.inputFd);
                }
                p.NoteFill();
                ev |= EV_RXCHAR;
                if (std::memchr(buf, static_cast<unsigned char>(p.dcb.EvtChar), kept))
                    ev |= EV_RXFLAG;
                if (below80 && p.input.size() * 5 >= p.inCapacity * 4)
                    ev |= EV_RX80FULL;
            }
            if (ev != 0) {
                ServeRead(p);
                RaiseEvents(p, ev);
                p.changed.notify_all();
            }
            if (static_cast<std::size_t>(n) < want) {
                // Fewer than asked: the device held no more just now.
                p.emptySeen = true;
                p.emptySeenAt = Clock::now();
                break;
            }
        } else if (n == 0) {
            MarkLost(p, EIO);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            p.deviceSeenEmpty = true;
            p.emptySeen = true;
            p.emptySeenAt = Clock::now();
            break;
        } else {
            MarkLost(p, errno);
        }
    }
}

namespace {

// poll() with the port's mutex released; the close waits until no caller is
// inside it. errno of a failed poll goes to err.
int PollUnlocked(PosixCommApi::Port& p, std::unique_lock<std::mutex>& lock, pollfd* fds, nfds_t n,
                 int timeoutMs, int& err)
{
    ++p.pollers;
    lock.unlock();
    const int rc = poll(fds, n, timeoutMs);
    err = errno;
    lock.lock();
    if (--p.pollers == 0 && p.closing) // only the close waits for this
        p.changed.notify_all();
    return rc;
}

} // namespace

void PosixCommApi::WaitCommActivity(HANDLE h, DWORD count, const HANDLE* evs)
{
    // A copy: the port must outlive the poll, whatever this thread looks up meanwhile.
    const std::shared_ptr<Port> p = FindPort(h);
    if (!p)
        return;
    std::unique_lock lock(p->m);
    // Anything the next wait would find at once, another thread watching for
    // the port, or a full queue (the kernel keeps the bytes then, and its
    // reader's turn comes first): back at once.
    if (p->closing || p->lost || p->history != 0 || p->wait || p->waitWatched || p->parked ||
        p->input.size() >= p->inCapacity)
        return;
    Waiter waiter;
    waiter.fd = p->watchFd;
    if (count > 0 && evs && TryWaitOrEnter(count, evs, false, waiter))
        return; // signalled already
    p->parked = true;
    p->parkWoken = false;
    pollfd fds[3] = {{p->fd, POLLIN, 0}, {p->watchFd, POLLIN, 0}, {p->stopFd, POLLIN, 0}};
    int err = 0;
    PollUnlocked(*p, lock, fds, 3, -1, err);
    p->parked = false;
    if (p->parkWoken || (fds[1].revents & POLLIN))
        DrainFd(p->watchFd);
    lock.unlock();
    if (count > 0 && evs)
        LeaveWait(count, evs, waiter);
}

void PosixCommApi::WritePending(Port& p)
{
    Port::Write& w = *p.write;
    while (w.offset < w.rest.size()) {
        p.outputMayQueue = true;
        const ssize_t n = ::write(p.fd, w.rest.data() + w.offset, w.rest.size() - w.offset);
        if (n > 0) {
            w.offset += static_cast<std::size_t>(n);
            w.done += static_cast<DWORD>(n);
            p.changed.notify_all();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EIO || errno == ENXIO)) {
            MarkLost(p, errno);
            break;
        } else if (n < 0 && errno != EAGAIN) {
            CompleteWrite(p, errno);
            break;
        } else {
            break;
        }
    }
    if (p.write && p.write->offset == p.write->rest.size())
        CompleteWrite(p, 0);
}

void PosixCommApi::WriteForWaiter(Port& p, std::unique_lock<std::mutex>& lock, OVERLAPPED* ov)
{
    auto mine = [&] { return p.write && p.write->ov == ov; };
    while (mine()) {
        const std::optional<TimePoint> total = p.write->total;
        if (total && Clock::now() >= *total) {
            CompleteWrite(p, 0);
            break;
        }
        // A close or a loss completes the write; output held by our XOFF waits
        // for the XON that a read from the queue sends.
        if (p.closing || p.lost || p.OutputHeld()) {
            if (total)
                p.changed.wait_until(lock, *total);
            else
                p.changed.wait(lock);
            continue;
        }
        WritePending(p);
        if (!mine())
            break;
        pollfd fds[3] = {{p.fd, POLLOUT, 0}, {p.stopFd, POLLIN, 0}, {p.writerFd, POLLIN, 0}};
        int err = 0;
        p.writerPolling = true;
        const int rc = PollUnlocked(p, lock, fds, 3, total ? MsUntil(*total) : -1, err);
        p.writerPolling = false;
        if (fds[2].revents & POLLIN)
            DrainFd(p.writerFd);
        if (rc < 0 && err != EINTR && err != ENOMEM) {
            // The device cannot be watched here: the driver thread writes the rest.
            if (mine()) {
                p.write->byWaiter = false;
                p.Wake();
                p.changed.wait(lock, [&] { return !mine(); });
            }
            break;
        }
        if (!p.closing && !p.lost && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
    }
}

void PosixCommApi::ModemLoop(Port& p)
{
    std::unique_lock lock(p.m);
    while (!p.closing && !p.modemStop && !p.lost) {
        lock.unlock();
        const int rc = ioctl(p.fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
        const int err = errno;
        lock.lock();
        // Another error: the driver has no modem wait, or the device is gone (the
        // driver thread finds that out by itself).
        if (rc < 0 && err != EINTR)
            break;
        RaiseEvents(p, TakeCounts(p));
    }
    p.modemDone = true;
    p.changed.notify_all();
}

void PosixCommApi::DriverLoop(Port& p)
{
    std::unique_lock lock(p.m);
    while (!p.closing) {
        pollfd fds[2] = {{p.wakeFd, POLLIN, 0}, {p.fd, 0, 0}};
        nfds_t nfds = 1;
        p.driverReading = false;
        if (!p.lost) {
            // Input is read here only for those who rely on this thread: a
            // pending read, an event wait nobody is blocked on, a caller whose
            // own watch brought nothing. Otherwise the bytes stay with the
            // kernel until a waiter or a call takes them, and the device is
            // left out of the set, so new bytes do not wake this thread at all.
            // While the queue is full no input is asked: the kernel keeps the
            // bytes.
            p.inputStalled = p.input.size() >= p.inCapacity;
            const bool input =
                !p.inputStalled && (p.read || (p.wait && !p.waitWatched) || p.inputFallbacks > 0);
            const bool output = p.write && !p.write->byWaiter && !p.OutputHeld();
            fds[1].events = static_cast<short>((input ? POLLIN : 0) | (output ? POLLOUT : 0));
            p.driverReading = input;
            if (fds[1].events != 0 || p.inputStalled)
                nfds = 2;
        }
        std::optional<TimePoint> next;
        auto consider = [&](const std::optional<TimePoint>& t) {
            if (t && (!next || *t < *next))
                next = t;
        };
        if (p.read) {
            consider(p.read->total);
            consider(p.read->intervalEnd);
        }
        if (p.write && !p.write->byWaiter)
            consider(p.write->total);

        lock.unlock();
        const int rc = poll(fds, nfds, next ? MsUntil(*next) : -1);
        const int pollErr = errno;
        lock.lock();
        if (p.closing)
            break;
        if (rc < 0) {
            if (pollErr == EINTR || pollErr == ENOMEM)
                continue;
            MarkLost(p, pollErr);
            break;
        }
        if (fds[0].revents & POLLIN)
            DrainFd(p.wakeFd);
        const short re = nfds == 2 ? fds[1].revents : 0;
        if (re != 0)
            p.deviceSeenEmpty = false;
        if (re & (POLLIN | POLLHUP | POLLERR))
            TakeInput(p, lock);
        if (!p.lost && (re & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
        if (!p.lost && (re & POLLOUT) && p.write && !p.OutputHeld())
            WritePending(p);

        // Time-outs: a read ends with what it has, a write with what went out.
        const TimePoint now = Clock::now();
        if (p.read && ((p.read->total && now >= *p.read->total) ||
                       (p.read->intervalEnd && now >= *p.read->intervalEnd)))
            CompleteRead(p, 0);
        if (p.write && !p.write->byWaiter && p.write->total && now >= *p.write->total)
            CompleteWrite(p, 0);
    }
}

// --- settings ---------------------------------------------------------------

bool PosixCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    dcb = p->dcb;
    return true;
}

bool PosixCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    posix::LineSettings old;
    if (!posix::GetLineSettings(p->fd, old)) {
        SetLastError(errno);
        return false;
    }
    posix::LineSettings s = old;
    if (!posix::LineFromDcb(dcb, s)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Puts the old settings back after a failure, keeping that failure's code.
    auto undo = [&](DWORD err) {
        posix::SetLineSettings(p->fd, old);
        SetLastError(err);
        return false;
    };
    if (!posix::SetLineSettings(p->fd, s))
        return undo(errno);
    posix::LineSettings now;
    if (!posix::GetLineSettings(p->fd, now))
        return undo(errno);
    // Many adapters drop a format they cannot do without a word: what the device
    // took must be what was asked. A pty forces 8 bits without parity whatever is
    // asked; it keeps the parity kind and the stop bits, so those are still checked.
    tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (p->isPty)
        format &= ~(CSIZE | PARENB);
    if (now.rate != dcb.BaudRate || (now.cflag & format) != (s.cflag & format))
        return undo(ERROR_INVALID_PARAMETER);

    // Linux has no DTR handshake: "handshake" keeps DTR on, as "enable" does.
    const DWORD dtr = (dcb.Flags & fDtrControlMask) >> fDtrControlShift;
    const DWORD rts = (dcb.Flags & fRtsControlMask) >> fRtsControlShift;
    if (!ModemLine(p->fd, dtr == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, TIOCM_DTR))
        return undo(errno);
    if (rts != RTS_CONTROL_HANDSHAKE &&
        !ModemLine(p->fd, rts == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, TIOCM_RTS))
        return undo(errno);

    p->dcb = dcb;
    p->dcb.DCBlength = sizeof(DCB);
    return true;
}

bool PosixCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (inQueue == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    p->inCapacity = inQueue;
    p->outCapacity = outQueue;
    p->NoteRoom();
    return true;
}

bool PosixCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    t = p->timeouts;
    return true;
}

bool PosixCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    p->timeouts = t;
    return true;
}

bool PosixCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if ((flags & PURGE_TXABORT) && p->write)
        CompleteWrite(*p, ERROR_OPERATION_ABORTED);
    if ((flags & PURGE_RXABORT) && p->read)
        CompleteRead(*p, ERROR_OPERATION_ABORTED);
    if ((flags & PURGE_TXCLEAR) && !p->lost)
        tcflush(p->fd, TCOFLUSH);
    if (flags & PURGE_RXCLEAR) {
        ++p->purges;
        p->input.clear();
        if (!p->lost)
            tcflush(p->fd, TCIFLUSH);
        p->NoteRoom();
    }
    return true;
}

bool PosixCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat)
{
    return ClearCommErrorFor(h, -1, errors, stat);
}

bool PosixCommApi::ClearCommErrorFor(HANDLE h, int queue, DWORD* errors, COMSTAT* stat)
{
    const bool both = queue < 0 || stat == nullptr;
    const bool wantIn = both || queue == 0;
    const bool wantOut = both || queue == 1;
    const auto& p = FindPort(h);
    // The output count of a pty without line counters (so no error flags) and
    // with no write pending is 0, known without the mutex: a send asks it for
    // every message.
    if (queue == 1 && stat && p && p->isPty && !p->haveCounts && !p->closing && !p->lost &&
        !p->writing) {
        if (errors)
            *errors = 0;
        stat->Flags = 0;
        stat->cbInQue = 0;
        stat->cbOutQue = 0;
        return true;
    }
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    // After a loss the bytes that came before it can still be read.
    if (p->lost && p->input.empty()) {
        SetLastError(p->lost);
        return false;
    }
    // An empty queue takes what the device holds right now, so a caller that
    // polls the queue sees bytes without waiting for another thread; so does
    // any queue when no thread watches the device for input.
    // (A device found empty within the last moment is taken as still empty:
    // a call right after another need not ask again.)
    if (wantIn && !p->lost) {
        const bool watched = p->driverReading || p->waitWatched || p->inputWatchers > 0;
        const bool justEmpty = p->emptySeen && Clock::now() - p->emptySeenAt < kStillEmpty;
        if (p->input.empty() || (!watched && !justEmpty && p->input.size() < p->inCapacity))
            TakeInput(*p, lock);
    }
    RaiseEvents(*p, TakeCounts(*p));
    if (errors)
        *errors = p->errors;
    p->errors = 0;
    if (stat) {
        stat->Flags = 0;
        stat->cbInQue = static_cast<DWORD>(p->input.size());
        std::size_t kernel = 0;
        // A pty's output queue always reads 0 (its bytes go straight to the master).
        if (wantOut && !p->isPty && !p->lost && p->outputMayQueue) {
            kernel = static_cast<std::size_t>(OutputQueued(p->fd));
            p->outputMayQueue = kernel > 0;
        }
        stat->cbOutQue = static_cast<DWORD>(p->WriteRemaining() + kernel);
    }
    return true;
}

// --- events -----------------------------------------------------------------

bool PosixCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    p->mask = mask;
    if (p->wait)
        CompleteWait(*p, 0, 0);
    p->history = 0;
    return true;
}

bool PosixCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ResetRecordEvent(*this, *ov);
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock)) {
        FailCall(nullptr, ov, ERROR_INVALID_HANDLE);
        return false;
    }
    if (p->wait || p->mask == 0) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }
    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    p->wait = Port::Wait{ov, mask};
    p->waitEvent = ov->hEvent;
    if (p->history) {
        const DWORD events = p->history;
        p->history = 0;
        CompleteWait(*p, 0, events);
        return true;
    }
    SetLastError(ERROR_IO_PENDING);
    return false;
}

// --- reads and writes -------------------------------------------------------

bool PosixCommApi::ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ResetRecordEvent(*this, *ov);
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock)) {
        FailCall(nullptr, ov, ERROR_INVALID_HANDLE);
        return false;
    }
    if (p->read || (buf == nullptr && count > 0)) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost && p->input.empty()) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }

    const COMMTIMEOUTS& t = p->timeouts;
    // Windows' COMMTIMEOUTS rules: MAXDWORD/0/0 returns what is queued at once;
    // MAXDWORD/MAXDWORD/c returns as soon as a byte is in, waiting up to c for it.
    const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    const bool anyByte = t.ReadIntervalTimeout == MAXDWORD &&
                         t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    Port::Read r{ov,
                 static_cast<std::uint8_t*>(buf),
                 count,
                 0,
                 anyByte,
                 std::nullopt,
                 t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout,
                 std::nullopt};
    if (anyByte)
        r.total = DeadlineAfter(t.ReadTotalTimeoutConstant);
    else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
        r.total = DeadlineAfter(std::uint64_t(t.ReadTotalTimeoutMultiplier) * count +
                                t.ReadTotalTimeoutConstant);

    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    p->read = r;
    ServeRead(*p);
    if (!p->read)
        return true;
    // Nothing more comes after a loss: the read ends with what was queued.
    if (atOnce || p->lost) {
        CompleteRead(*p, 0);
        return true;
    }
    p->Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool PosixCommApi::WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ResetRecordEvent(*this, *ov);
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock)) {
        FailCall(nullptr, ov, ERROR_INVALID_HANDLE);
        return false;
    }
    // Another thread's write to the device goes first, as if it held the mutex.
    if (p->writingDevice) {
        ++p->writeWaiters;
        p->changed.wait(lock, [&] { return !p->writingDevice; });
        --p->writeWaiters;
        if (p->closing) {
            FailCall(p.get(), ov, ERROR_INVALID_HANDLE);
            return false;
        }
    }
    if (p->write || (buf == nullptr && count > 0)) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }

    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    DWORD done = 0;
    while (done < count && !p->OutputHeld() && !p->closing) {
        p->outputMayQueue = true;
        // write() runs without the mutex (on a pty it takes as long as a wake-up
        // of another thread), so the port's other calls need not wait for it;
        // the close keeps the descriptor open until it is done.
        p->writingDevice = true;
        ++p->pollers;
        lock.unlock();
        ssize_t n;
        do
            n = ::write(p->fd, bytes + done, count - done);
        while (n < 0 && errno == EINTR);
        const int err = errno;
        lock.lock();
        p->writingDevice = false;
        if (p->writeWaiters > 0)
            p->changed.notify_all();
        if (--p->pollers == 0 && p->closing) // only the close waits for this
            p->changed.notify_all();
        if (n > 0) {
            done += static_cast<DWORD>(n);
        } else if (n < 0 && err != EAGAIN) {
            if (err == EIO || err == ENXIO)
                MarkLost(*p, err);
            FailCall(p.get(), ov, err);
            return false;
        } else {
            break;
        }
    }
    // A close that came during the write ends what it left.
    if (p->closing && done < count) {
        FailCall(p.get(), ov, ERROR_OPERATION_ABORTED);
        return false;
    }
    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    if (done == count) {
        // All taken at once: complete, with nothing to keep and nobody waiting yet.
        ov->InternalHigh = done;
        std::atomic_ref<DWORD>(ov->Internal).store(0, std::memory_order_release);
        if (ov->hEvent != 0) {
            const DWORD saved = GetLastError();
            SetEvent(ov->hEvent);
            SetLastError(saved);
        }
        if (count > 0)
            RaiseEvents(*p, EV_TXEMPTY);
        return true;
    }
    const COMMTIMEOUTS& t = p->timeouts;
    p->writing = true;
    p->write = Port::Write{
        ov, std::vector<std::uint8_t>(bytes + done, bytes + count), 0, count, done, std::nullopt};
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)
        p->write->total = DeadlineAfter(std::uint64_t(t.WriteTotalTimeoutMultiplier) * count +
                                        t.WriteTotalTimeoutConstant);
    p->write->byWaiter = ov->hEvent == 0;
    if (!p->write->byWaiter)
        p->Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool PosixCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The result of a finished operation is in its record: no port to look up.
    auto result = [&] {
        const DWORD status = std::atomic_ref<DWORD>(ov->Internal).load(std::memory_order_acquire);
        if (transferred)
            *transferred = ov->InternalHigh;
        if (status != 0) {
            SetLastError(status);
            return false;
        }
        return true;
    };
    if (std::atomic_ref<DWORD>(ov->Internal).load(std::memory_order_acquire) != ERROR_IO_PENDING)
        return result();
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (p->write && p->write->ov == ov && p->write->byWaiter) {
        if (wait) {
            WriteForWaiter(*p, lock, ov);
        } else {
            // Nobody blocks for it after all: the driver thread writes the rest.
            p->write->byWaiter = false;
            p->Wake();
        }
    }
    if (p->Holds(ov)) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        // An event wait nobody watches is the driver thread's to serve.
        if (p->wait && p->wait->ov == ov && !p->waitWatched)
            p->Wake();
        // A close completes every operation, so this wait ends too.
        p->changed.wait(lock, [&] { return !p->Holds(ov); });
    }
    return result();
}

bool PosixCommApi::CancelIoEx(HANDLE h, OVERLAPPED* ov)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    bool any = false;
    if (p->read && (!ov || p->read->ov == ov)) {
        CompleteRead(*p, ERROR_OPERATION_ABORTED);
        any = true;
    }
    if (p->write && (!ov || p->write->ov == ov)) {
        CompleteWrite(*p, ERROR_OPERATION_ABORTED);
        any = true;
    }
    if (p->wait && (!ov || p->wait->ov == ov)) {
        CompleteWait(*p, ERROR_OPERATION_ABORTED, 0);
        any = true;
    }
    if (!any) {
        SetLastError(ENOENT);
        return false;
    }
    return true;
}

// --- blocking waits ---------------------------------------------------------

bool PosixCommApi::WaitCommInput(HANDLE h, DWORD timeoutMs)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    bool lookAtDevice = true;
    // The caller watches the device itself, beside the driver thread: the kernel
    // wakes both for new bytes, and the caller takes them without waiting for
    // the driver thread to be scheduled and to pass them on. A wake-up that
    // brought nothing (the driver thread took the bytes and they were read at
    // once, or they were all dropped) hands over to the driver thread's signal.
    bool watchDevice = true;
    for (;;) {
        if (p->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Bytes the device already holds count at once (unless a read has just
        // found it empty and the driver thread has not woken since).
        if (lookAtDevice && !p->lost && p->input.empty() && !p->deviceSeenEmpty)
            TakeInput(*p, lock);
        if (!p->input.empty())
            return true;
        if (p->lost) {
            SetLastError(p->lost);
            return false;
        }
        if (timed && Clock::now() >= deadline)
            return true;
        if (watchDevice) {
            pollfd fds[3] = {{p->fd, POLLIN, 0}, {p->stopFd, POLLIN, 0}, {p->inputFd, POLLIN, 0}};
            int pollErr = 0;
            ++p->inputWatchers;
            const int rc = PollUnlocked(*p, lock, fds, 3, timed ? MsUntil(deadline) : -1, pollErr);
            --p->inputWatchers;
            if (p->inputFdSet && p->inputWatchers == 0) {
                DrainFd(p->inputFd);
                p->inputFdSet = false;
            }
            if (rc < 0 && pollErr != EINTR && pollErr != ENOMEM) {
                SetLastError(pollErr);
                return false;
            }
            // Whatever woke us, the device is looked at again; a wake-up that
            // brought no bytes hands over to the driver thread's signal, so the
            // wait never turns into a loop.
            lookAtDevice = true;
            p->deviceSeenEmpty = false;
            if (rc > 0 && !p->closing && !p->lost && p->input.empty()) {
                TakeInput(*p, lock);
                if (p->input.empty())
                    watchDevice = false;
            }
            continue;
        }
        // The driver thread watches the device for us and signals `changed` when
        // it has taken input, lost the device or is closing.
        if (p->inputFallbacks++ == 0)
            p->Wake();
        if (timed)
            p->changed.wait_until(lock, deadline);
        else
            p->changed.wait(lock);
        --p->inputFallbacks;
        lookAtDevice = false;
    }
}

bool PosixCommApi::WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (limit == 0) { // fewer than 0 bytes can never be queued
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    for (;;) {
        if (p->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (p->lost) {
            SetLastError(p->lost);
            return false;
        }
        if (p->OutputHeld()) {
            // Held until our XON goes out, which a read from the queue brings.
            if (!timed) {
                p->changed.wait(lock);
            } else if (p->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                return true;
            }
            continue;
        }
        const std::size_t pending = p->WriteRemaining();
        // A write left for a waiter that waits here instead: the driver thread feeds it.
        if (pending > 0 && p->write->byWaiter) {
            p->write->byWaiter = false;
            p->Wake();
        }
        const std::size_t queued = pending + (p->isPty ? 0 : OutputQueued(p->fd));
        // While a write is pending the driver thread feeds the device, so room
        // in the queue is all there is to wait for.
        if (queued < limit && pending > 0)
            return true;
        if (queued < limit) {
            // Room in the queues; now wait for the device to take bytes.
            pollfd fds[2] = {{p->fd, POLLOUT, 0}, {p->stopFd, POLLIN, 0}};
            int pollErr = 0;
            const int rc = PollUnlocked(*p, lock, fds, 2, timed ? MsUntil(deadline) : -1, pollErr);
            if (p->closing)
                continue;
            if (rc < 0 && pollErr != EINTR) {
                SetLastError(pollErr);
                return false;
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                MarkLost(*p, EIO);
                continue;
            }
            if ((fds[0].revents & POLLOUT) || rc == 0)
                return true;
        } else {
            // The kernel gives no signal as its queue drains: sleep about the
            // time the excess takes on the wire. Progress of a pending write,
            // a loss or a close end the sleep early.
            TimePoint until = Clock::now() + WireTime(queued - limit + 1, p->dcb);
            if (timed && deadline < until)
                until = deadline;
            // A pty may free room without waking its pollers: after a sleep
            // with no progress, let the driver thread look at the device again.
            if (p->changed.wait_until(lock, until) == std::cv_status::timeout && p->write)
                p->Wake();
            if (timed && Clock::now() >= deadline && !p->closing && !p->lost)
                return true;
        }
    }
}

} // namespace commapi
