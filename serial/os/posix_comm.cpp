// The port table, open and close: device names, the busy check, CreateFile,
// CloseHandle and the shutdown of a port's threads and descriptors.

#include "os/posix_comm_port.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace commapi {

namespace {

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
    ByteQueue output;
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
        std::swap(output, p.output);
        p.NoteOutput();
    }

    const auto drainEnd = Clock::now() + kMaxCloseDrain;
    if (!lost) {
        // What the output queue accepted goes out first, within the bound.
        std::uint8_t buf[kFlushChunk];
        while (!output.empty() && Clock::now() < drainEnd) {
            const std::size_t n = output.Peek(buf, sizeof buf);
            const ssize_t took = ::write(p.fd, buf, n);
            if (took > 0) {
                output.Drop(static_cast<std::size_t>(took));
            } else if (took < 0 && errno == EAGAIN) {
                pollfd out{p.fd, POLLOUT, 0};
                if (poll(&out, 1, MsUntil(drainEnd)) <= 0 || (out.revents & ~POLLOUT))
                    break;
            } else if (!(took < 0 && errno == EINTR)) {
                break;
            }
        }
    }
    // A pty's bytes are with its far side as soon as they are written; a
    // flush there would throw away what the far side has not read yet.
    if (!lost && !p.isPty) {
        // Let what the kernel still holds go out for about the time it takes,
        // bounded: tcdrain() could wait forever under flow control. What is
        // left then is discarded, so that close() does not wait for it.
        int queued = OutputQueued(p.fd);
        const auto end = std::min<TimePoint>(
            drainEnd,
            Clock::now() + std::min(kMaxCloseDrain, WireTime(queued, dcb) + milliseconds(50)));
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

} // namespace commapi
