// Serial component figures. The component is measured on pty pairs against
// plain descriptor calls and against the two libraries a user would pick
// instead, all in the same run, the sides taking turns round by round (for the
// round trips trip by trip, each round starting with the next side) so that
// drift of the machine and what one side leaves behind cancel; a figure is a
// ratio of two sides' medians. The sides:
//   plain          read()/write()/poll() on the pty's own slave descriptor
//   events         the component as the programs use it: Synchronize on, an
//                  OnData handler that calls ReadString, the hand-over drained
//                  by this thread's Qt event loop (UiHandover); sends from the
//                  same thread
//   calls          the component's timed calls alone: SendString and Read with
//                  their time-outs, no handler, no hand-over (Synchronize off)
//   qserialport    Qt's QSerialPort, driven by this thread's event loop
//   libserialport  sp_blocking_write / sp_blocking_read
// Every side's bytes are checked against the pattern sent; a side whose round
// fails (stall, error, wrong or missing bytes) or that cannot be opened or was
// not built in gives no figure, and every figure naming it prints as
// "FAILED (why)"; the program then exits with 1.
//
// Workloads (the cost of a sample: its time, or its CPU for the 8 ports):
//   throughput   1 MiB each way; ratio = rate against the other side's
//   small_send   1,000 64-byte messages sent one after the other, timed until
//                all have been written to the device; ratio = messages per
//                second against the other side's
//   roundtrip    median 16-byte echo round trip; ratio = time over the other's
//   8port_cpu    process CPU per MiB with 8 ports moving 256 KiB each way at
//                once; ratio = CPU over the other's
//   wait_cpu     CPU time over wall time of a 2 s wait for bytes that never
//                come: a fraction per side (at the floor a ratio is noise)
// Names: serial_<w>_ratio is the events form against plain (the figure this
// bench has always printed; for wait_cpu serial_wait_cpu_fraction is the
// timed call's fraction), serial_<w>_calls_ratio, _qserialport_ratio and
// _libserialport_ratio the other sides against plain; serial_<w>_vs_qserialport
// is the events form against QSerialPort (like against like), and
// serial_<w>_{events,calls}_vs_{qserialport,libserialport} each form against
// each library.
//
// Far sides are threads of this process on the pty masters: for the small
// sends one thread drains every side's master, for the round trips one thread
// echoes on every side's master, so where the scheduler puts
// it weighs on all sides alike; the round trips are taken in several rounds,
// each with pairs, ports and far side of its own.
//
// serial_bench --only=<workload> --side=<side> [--count=N] runs one side of
// one workload alone, N rounds (for the round trips N trips), and prints the
// units done and the process's context switches per unit; run under
// `perf stat` or `strace -f -c` twice with different N, the difference gives
// system calls per unit without the set-up (scripts/serial-counts does that).

#include "XComDrv.h"
#include "handover.h"
#include "qt_handover.h"
#include "testing/pty_pair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#ifdef BENCH_HAVE_QSERIALPORT
#include <QSerialPort>
#endif
#ifdef BENCH_HAVE_LIBSERIALPORT
#include <libserialport.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum Side { kPlain, kEvents, kCalls, kQsp, kLsp, kSideCount };
constexpr const char* kSideNames[kSideCount] = {"plain", "events", "calls", "qserialport",
                                                "libserialport"};

// Why the last sample of a side did not complete (set where it fails).
thread_local std::string lastWhy;

std::nullopt_t Fail(std::string why)
{
    if (lastWhy.empty())
        lastWhy = std::move(why);
    return std::nullopt;
}

// A raw pty pair; the far side plays on the master.
using Pty = serial_testing::PtyPair;

// The bytes every side sends: printable, so that no side's line settings can
// take them for control characters, and not periodic at any small step.
constexpr std::size_t kBulk = 1 << 20;
const std::string& Pattern()
{
    static const std::string p = [] {
        std::string s(kBulk, '\0');
        std::uint32_t x = 12345;
        for (char& c : s) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(0x20 + (x >> 16) % 95);
        }
        return s;
    }();
    return p;
}

// Checks received bytes against the pattern, in order.
struct Sink {
    std::size_t want = 0, got = 0;
    bool bad = false;
    void Reset(std::size_t n)
    {
        want = n;
        got = 0;
        bad = false;
    }
    void Feed(const char* p, std::size_t n)
    {
        if (got + n > want || std::memcmp(p, Pattern().data() + got, n) != 0)
            bad = true;
        got += n;
    }
    bool Complete() const { return got >= want || bad; }
    bool Ok() const { return !bad && got == want; }
};

// Blocking-style transfers on a descriptor, bounded: false when the peer stalls
// for two seconds or fails.
bool WriteAll(int fd, const char* data, std::size_t total)
{
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(fd, data + done, total - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
    }
    return true;
}

bool ReadAll(int fd, char* buf, std::size_t total)
{
    std::size_t done = 0;
    while (done < total) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buf + done, total - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

// Reads `total` bytes and checks them against the pattern's start.
bool ReadChecked(int fd, std::size_t total)
{
    std::vector<char> buf(std::min<std::size_t>(total, 1 << 16));
    Sink sink;
    sink.Reset(total);
    while (sink.got < total) {
        const std::size_t want = std::min(buf.size(), total - sink.got);
        if (!ReadAll(fd, buf.data(), want))
            return false;
        sink.Feed(buf.data(), want);
    }
    return sink.Ok();
}

// The far side of a transfer each way: takes `total` bytes, then sends as many.
class FarBulk {
public:
    FarBulk(int fd, std::size_t total)
        : thread_([this, fd, total] {
              ok_ = ReadChecked(fd, total) && WriteAll(fd, Pattern().data(), total);
          })
    {
    }
    bool Join()
    {
        thread_.join();
        return ok_;
    }

private:
    std::atomic<bool> ok_{false};
    std::thread thread_;
};

// Runs this thread's event loop until Done(); fails after 2 s without progress.
class LoopWait {
public:
    LoopWait()
    {
        dog_.setInterval(500);
        QObject::connect(&dog_, &QTimer::timeout, [this] { Check(); });
        dog_.start();
    }
    bool Run(std::function<std::size_t()> progress)
    {
        progress_ = std::move(progress);
        last_ = progress_();
        idle_ = 0;
        stalled_ = false;
        if (!done_)
            loop_.exec();
        const bool ok = done_ && !stalled_;
        done_ = false;
        return ok;
    }
    void Done()
    {
        done_ = true;
        loop_.quit();
    }

private:
    void Check()
    {
        if (!loop_.isRunning())
            return;
        const std::size_t p = progress_();
        if (p != last_) {
            last_ = p;
            idle_ = 0;
        } else if (++idle_ >= 4) {
            stalled_ = true;
            loop_.quit();
        }
    }
    QEventLoop loop_;
    QTimer dog_;
    std::function<std::size_t()> progress_;
    std::size_t last_ = 0;
    int idle_ = 0;
    bool done_ = false, stalled_ = false;
};

LoopWait& Loop()
{
    static LoopWait wait;
    return wait;
}

// --- the component -------------------------------------------------------------

// The component on a pty, set up as the programs use it, with room for bulk data.
std::unique_ptr<TXComm> OpenComm(const std::string& path, bool synchronize)
{
    auto comm = std::make_unique<TXComm>();
    comm->SetDeviceName(path);
    comm->SetSynchronize(synchronize);
    comm->Buffers().SetInputSize(4096);
    comm->Buffers().SetOutputSize(4096);
    comm->Buffers().SetOutputTimeout(5000);
    comm->Buffers().SetInputTimeout(5000);
    if (!comm->Open())
        return nullptr;
    return comm;
}

// Blocks until every byte the component accepted has been written to the
// device (a burst of small sends waits in its output queue for a moment), so a
// send is timed until its bytes have gone out, as QSerialPort's are.
bool WrittenOut(TXComm& comm)
{
    try {
        return comm.Api().WaitCommOutputRoom(comm.PortHandle(), 1, 2000) && comm.QueueCount(1) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Both forms send alike: the whole block, within the output time-out.
bool SendWhole(TXComm& comm, const char* data, std::size_t n)
{
    try {
        const auto count = static_cast<std::uint32_t>(n);
        return comm.Send(data, count) == count;
    } catch (const std::exception&) {
        return false;
    }
}

// The events form: OnData reads what came with ReadString, on the thread that
// runs the event loop; onChange is told after every delivery.
struct EventsPort {
    std::unique_ptr<TXComm> comm;
    Sink sink;
    bool error = false;
    std::function<void()> onChange;

    explicit EventsPort(const std::string& path) : comm(OpenComm(path, true))
    {
        if (!comm)
            return;
        comm->OnData = [this](TCustomComm*, std::uint32_t) {
            try {
                std::string text;
                if (comm->ReadString(text))
                    sink.Feed(text.data(), text.size());
            } catch (const std::exception&) {
                error = true;
            }
            if (onChange)
                onChange();
        };
    }
    bool Send(const char* data, std::size_t n) { return SendWhole(*comm, data, n); }
    // Runs the event loop until `n` bytes have come.
    bool Receive(std::size_t n)
    {
        sink.Reset(n);
        onChange = [this] {
            if (error || sink.Complete())
                Loop().Done();
        };
        const bool ran = Loop().Run([this] { return sink.got; });
        onChange = nullptr;
        return ran && !error && sink.Ok();
    }
};

// The timed-call form: no handler, no hand-over.
struct CallsPort {
    std::unique_ptr<TXComm> comm;
    explicit CallsPort(const std::string& path) : comm(OpenComm(path, false)) {}
    bool Send(const char* data, std::size_t n) { return SendWhole(*comm, data, n); }
    bool Receive(std::size_t n)
    {
        std::vector<char> buf(std::min<std::size_t>(n, 1 << 16));
        Sink sink;
        sink.Reset(n);
        try {
            while (sink.got < n) {
                const auto want = static_cast<std::uint32_t>(std::min(buf.size(), n - sink.got));
                const std::uint32_t got = comm->Read(buf.data(), want);
                if (got == 0)
                    return false;
                sink.Feed(buf.data(), got);
            }
        } catch (const std::exception&) {
            return false;
        }
        return sink.Ok();
    }
};

// --- the peers ------------------------------------------------------------------

#ifdef BENCH_HAVE_QSERIALPORT
struct QspPort {
    std::unique_ptr<QSerialPort> port = std::make_unique<QSerialPort>();
    std::string why; // empty when open
    Sink sink;
    bool error = false;
    std::function<void()> onChange;

    explicit QspPort(const std::string& path)
    {
        port->setPortName(QString::fromStdString(path));
        if (!port->open(QIODevice::ReadWrite)) {
            why = "QSerialPort: " + port->errorString().toStdString();
            return;
        }
        QObject::connect(port.get(), &QSerialPort::readyRead, [this] {
            const QByteArray b = port->readAll();
            sink.Feed(b.constData(), static_cast<std::size_t>(b.size()));
            if (onChange)
                onChange();
        });
        QObject::connect(port.get(), &QSerialPort::bytesWritten, [this] {
            if (onChange)
                onChange();
        });
        QObject::connect(port.get(), &QSerialPort::errorOccurred,
                         [this](QSerialPort::SerialPortError e) {
                             if (e == QSerialPort::NoError)
                                 return;
                             error = true;
                             if (onChange)
                                 onChange();
                         });
    }
    bool Ok() const { return why.empty(); }
    // Queues `n` bytes and runs the event loop until they have gone out and
    // `back` bytes have come.
    bool Transfer(const char* data, std::size_t n, std::size_t back)
    {
        sink.Reset(back);
        if (n > 0 && port->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n))
            return false;
        onChange = [this] {
            if (error || (sink.Complete() && port->bytesToWrite() == 0))
                Loop().Done();
        };
        const bool ran = Loop().Run(
            [this] { return sink.got + static_cast<std::size_t>(-port->bytesToWrite()); });
        onChange = nullptr;
        return ran && !error && sink.Ok();
    }
};
#endif

#ifdef BENCH_HAVE_LIBSERIALPORT
// libserialport opens only lines that the system lists as serial ports, and a
// pty slave is none. In a mount namespace of this process's own (set up first
// thing in main, root only) each pty slave is bound over a virtual-console
// node, which the library accepts; the bytes go to the pty. Nothing outside
// this process sees the binds.
std::string privateMountsWhy = "not set up";

void SetUpPrivateMounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        privateMountsWhy = std::string("no mount namespace of its own: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        privateMountsWhy = std::string("mounts not made private: ") + std::strerror(errno);
    else
        privateMountsWhy.clear();
}

// A console node bound to a pty slave for as long as it lives.
class LineAlias {
public:
    explicit LineAlias(const std::string& pty)
    {
        if (!privateMountsWhy.empty()) {
            why_ = privateMountsWhy;
            return;
        }
        struct stat target {};
        if (stat(pty.c_str(), &target) != 0) {
            why_ = "no pty";
            return;
        }
        for (int n = 63; n >= 16; --n) {
            const std::string node = "/dev/tty" + std::to_string(n);
            if (used_[n] || access(("/sys/class/tty/tty" + std::to_string(n)).c_str(), F_OK) != 0)
                continue;
            if (mount(pty.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0)
                continue;
            struct stat bound {};
            // Only a node that now is the pty is used: never a real console.
            if (stat(node.c_str(), &bound) != 0 || bound.st_rdev != target.st_rdev) {
                umount2(node.c_str(), MNT_DETACH);
                continue;
            }
            used_[n] = true;
            index_ = n;
            path_ = node;
            return;
        }
        why_ = "no console node free to stand in for the pty";
    }
    ~LineAlias()
    {
        if (index_ >= 0) {
            umount2(path_.c_str(), MNT_DETACH);
            used_[index_] = false;
        }
    }
    LineAlias(const LineAlias&) = delete;
    LineAlias& operator=(const LineAlias&) = delete;
    const std::string& Path() const { return path_; }
    const std::string& Why() const { return why_; }

private:
    static inline bool used_[64] = {};
    int index_ = -1;
    std::string path_, why_;
};

// A pty has no modem lines: TIOCMGET and the calls that set lines fail there
// with ENOTTY, and sp_open, which reads and sets them while it opens, gives
// up. While this thread is inside sp_open (and only then), such a failure is
// taken as lines that read low and whose setting does nothing; every other
// call goes to the system unchanged.
thread_local bool insideSpOpen = false;

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const long r = syscall(SYS_ioctl, fd, request, arg);
    if (r < 0 && insideSpOpen && errno == ENOTTY) {
        if (request == TIOCMGET) {
            *static_cast<int*>(arg) = 0;
            return 0;
        }
        if (request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
            return 0;
    }
    return static_cast<int>(r);
}

namespace {

struct LspPort {
    LineAlias alias;
    sp_port* port = nullptr;
    std::string why;

    explicit LspPort(const std::string& pty) : alias(pty)
    {
        if (alias.Path().empty()) {
            why = "libserialport cannot open a pty: " + alias.Why();
            return;
        }
        const std::string& path = alias.Path();
        if (sp_get_port_by_name(path.c_str(), &port) != SP_OK) {
            port = nullptr;
            why = "libserialport: no port " + path;
            return;
        }
        insideSpOpen = true;
        const sp_return opened = sp_open(port, SP_MODE_READ_WRITE);
        insideSpOpen = false;
        if (opened != SP_OK) {
            char* m = sp_last_error_message();
            why = std::string("libserialport: ") + (m ? m : "open failed");
            sp_free_error_message(m);
            sp_free_port(port);
            port = nullptr;
        }
    }
    ~LspPort()
    {
        if (port) {
            sp_close(port);
            sp_free_port(port);
        }
    }
    LspPort(const LspPort&) = delete;
    LspPort& operator=(const LspPort&) = delete;
    bool Ok() const { return port != nullptr; }
    bool Send(const char* data, std::size_t n)
    {
        return sp_blocking_write(port, data, n, 5000) == static_cast<int>(n);
    }
    bool Receive(std::size_t n)
    {
        std::vector<char> buf(std::min<std::size_t>(n, 1 << 16));
        Sink sink;
        sink.Reset(n);
        while (sink.got < n) {
            const std::size_t want = std::min(buf.size(), n - sink.got);
            const int got = sp_blocking_read(port, buf.data(), want, 5000);
            if (got <= 0)
                return false;
            sink.Feed(buf.data(), static_cast<std::size_t>(got));
        }
        return sink.Ok();
    }
};
#endif

// --- running the sides in turn -------------------------------------------------

using Sample = std::function<std::optional<double>()>;

// One side of a workload: its sample, or why it cannot be measured.
struct SideRun {
    Sample sample;
    std::string why;
};

struct Medians {
    std::array<std::optional<double>, kSideCount> value;
    std::array<std::string, kSideCount> why;
};

// What to run: every side (`only` empty) or one side alone, `count` rounds.
struct Plan {
    std::optional<Side> only;
    int count = 0;
    bool Wants(Side s) const { return !only || *only == s; }
};

// The side that takes the k-th turn in round r: each round starts one side
// further on, so every side follows each of the others equally often and what
// one side leaves behind (its threads still running down, caches) weighs on
// all alike.
int SideInTurn(int round, int k)
{
    return (round + k) % kSideCount;
}

// Takes `rounds` samples of every measurable side, the sides in turn; a side
// whose sample fails is measured no more.
Medians Interleave(int rounds, std::array<SideRun, kSideCount>& sides)
{
    std::array<std::vector<double>, kSideCount> samples;
    Medians m;
    for (int s = 0; s < kSideCount; ++s)
        m.why[s] = sides[s].why;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kSideCount; ++k) {
            const int s = SideInTurn(r, k);
            if (!m.why[s].empty() || !sides[s].sample)
                continue;
            lastWhy.clear();
            const auto v = sides[s].sample();
            if (!v)
                m.why[s] = lastWhy.empty() ? "a round did not complete" : lastWhy;
            else
                samples[s].push_back(*v);
        }
    }
    for (int s = 0; s < kSideCount; ++s) {
        if (m.why[s].empty() && !samples[s].empty()) {
            const double v = Median(samples[s]);
            if (v > 0)
                m.value[s] = v;
            else
                m.why[s] = "nothing was measured";
        } else if (m.why[s].empty()) {
            m.why[s] = "not run";
        }
    }
    return m;
}

// --- throughput ---------------------------------------------------------------

// One sample: the far side takes 1 MiB and sends 1 MiB back.
template <typename Near>
std::optional<double> BulkSample(int master, Near&& near)
{
    const auto t0 = Clock::now();
    FarBulk far(master, kBulk);
    const bool ok = near();
    const bool farOk = far.Join();
    if (!ok)
        return Fail("the near side's transfer failed or its bytes were wrong");
    if (!farOk)
        return Fail("the far side did not get its bytes");
    return Seconds(Clock::now() - t0);
}

Medians Throughput(const Plan& plan)
{
    std::array<Pty, kSideCount> ptys;
    std::array<SideRun, kSideCount> sides;
    const char* data = Pattern().data();
    for (const Pty& p : ptys)
        if (!p.Ok())
            throw std::runtime_error("no pty");
    if (plan.Wants(kPlain))
        sides[kPlain].sample = [&] {
            Pty& p = ptys[kPlain];
            return BulkSample(p.master, [&] {
                return WriteAll(p.slave, data, kBulk) && ReadChecked(p.slave, kBulk);
            });
        };
    std::unique_ptr<EventsPort> events;
    if (plan.Wants(kEvents)) {
        events = std::make_unique<EventsPort>(ptys[kEvents].path);
        if (!events->comm)
            sides[kEvents].why = "the port did not open";
        sides[kEvents].sample = [&] {
            return BulkSample(ptys[kEvents].master,
                              [&] { return events->Send(data, kBulk) && events->Receive(kBulk); });
        };
    }
    std::unique_ptr<CallsPort> calls;
    if (plan.Wants(kCalls)) {
        calls = std::make_unique<CallsPort>(ptys[kCalls].path);
        if (!calls->comm)
            sides[kCalls].why = "the port did not open";
        sides[kCalls].sample = [&] {
            return BulkSample(ptys[kCalls].master,
                              [&] { return calls->Send(data, kBulk) && calls->Receive(kBulk); });
        };
    }
#ifdef BENCH_HAVE_QSERIALPORT
    std::unique_ptr<QspPort> qsp;
    if (plan.Wants(kQsp)) {
        qsp = std::make_unique<QspPort>(ptys[kQsp].path);
        sides[kQsp].why = qsp->why;
        sides[kQsp].sample = [&] {
            return BulkSample(ptys[kQsp].master, [&] { return qsp->Transfer(data, kBulk, kBulk); });
        };
    }
#else
    sides[kQsp].why = "QSerialPort was not built in";
#endif
#ifdef BENCH_HAVE_LIBSERIALPORT
    std::unique_ptr<LspPort> lsp;
    if (plan.Wants(kLsp)) {
        lsp = std::make_unique<LspPort>(ptys[kLsp].path);
        sides[kLsp].why = lsp->why;
        sides[kLsp].sample = [&] {
            return BulkSample(ptys[kLsp].master,
                              [&] { return lsp->Send(data, kBulk) && lsp->Receive(kBulk); });
        };
    }
#else
    sides[kLsp].why = "libserialport was not built in";
#endif
    return Interleave(plan.count ? plan.count : 15, sides);
}

// --- small sends --------------------------------------------------------------

constexpr std::size_t kSmall = 64;
// Short batches in many rounds: on a loaded machine a swing of the load then
// falls on every side alike.
constexpr int kSmallCount = 1000;
constexpr int kSmallRounds = 21;

// The far side: one thread that drains every side's master for as long as it
// lives, the same for every side, wherever the scheduler puts it.
class FarDrain {
public:
    explicit FarDrain(std::vector<int> fds)
        : fds_(std::move(fds)), got_(fds_.size()), failed_(fds_.size()), thread_([this] { Run(); })
    {
    }
    ~FarDrain()
    {
        stop_ = true;
        thread_.join();
    }
    std::size_t Got(std::size_t i)
    {
        std::lock_guard lock(m_);
        return got_[i];
    }
    // Waits until `total` bytes in all have come on master i; false when they
    // stall for 2 s or a byte differs from the messages sent.
    bool WaitFor(std::size_t i, std::size_t total)
    {
        std::unique_lock lock(m_);
        waiting_ = true;
        for (;;) {
            const std::size_t before = got_[i];
            if (changed_.wait_for(lock, std::chrono::seconds(2), [&] {
                    return got_[i] >= total || failed_[i] || got_[i] != before;
                })) {
                if (got_[i] >= total || failed_[i])
                    break;
                continue;
            }
            break; // two seconds without a byte
        }
        waiting_ = false;
        return got_[i] == total && !failed_[i];
    }

private:
    void Run()
    {
        char buf[4096];
        std::vector<pollfd> p(fds_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                p[i] = {fds_[i], POLLIN, 0};
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLERR | POLLHUP)))
                    continue;
                const ssize_t n = ::read(fds_[i], buf, sizeof buf);
                std::lock_guard lock(m_);
                if (n > 0) {
                    // Every message is the pattern's first kSmall bytes.
                    for (ssize_t k = 0; k < n; ++k)
                        if (buf[k] != Pattern()[(got_[i] + static_cast<std::size_t>(k)) % kSmall])
                            failed_[i] = true;
                    got_[i] += static_cast<std::size_t>(n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    failed_[i] = true;
                }
                // Only a waiter is told, so the sends being timed share the
                // pty with nothing but the reads.
                if (waiting_)
                    changed_.notify_all();
            }
        }
    }
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::size_t> got_;
    std::vector<char> failed_;
    bool waiting_ = false;
    std::thread thread_;
};

// Time for kSmallCount messages sent one after the other by a blocking call,
// until written() says they have all gone to the device.
std::optional<double> SmallSends(FarDrain& far, std::size_t side,
                                 const std::function<bool(const char*)>& send,
                                 const std::function<bool()>& written = {})
{
    const std::size_t before = far.Got(side);
    const auto t0 = Clock::now();
    bool ok = true;
    for (int i = 0; i < kSmallCount && ok; ++i)
        ok = send(Pattern().data());
    ok = ok && (!written || written());
    const double t = Seconds(Clock::now() - t0);
    if (!ok)
        return Fail("a send failed");
    if (!far.WaitFor(side, before + kSmall * kSmallCount))
        return Fail("the far side did not get the messages");
    return t;
}

// The same from the event loop's thread, as a program sends from a handler:
// the messages go one after the other, then the loop runs until done() says
// the last has gone out (QSerialPort's writes are the loop's; the component's
// done() waits for its output queue itself); the time runs until then. The
// loop then runs once more, untimed, for what the sends handed over.
std::optional<double> SmallSendsInLoop(FarDrain& far, std::size_t side,
                                       const std::function<bool(const char*)>& send,
                                       const std::function<bool()>& done,
                                       std::function<void()>& onChange)
{
    const std::size_t before = far.Got(side);
    bool ok = true;
    const auto t0 = Clock::now();
    for (int i = 0; i < kSmallCount && ok; ++i)
        ok = send(Pattern().data());
    if (ok && !done()) {
        onChange = [&] {
            if (done())
                Loop().Done();
        };
        ok = Loop().Run([&] { return far.Got(side); });
        onChange = nullptr;
    }
    const double t = Seconds(Clock::now() - t0);
    QCoreApplication::processEvents();
    if (!ok)
        return Fail("a send failed or stalled");
    if (!far.WaitFor(side, before + kSmall * kSmallCount))
        return Fail("the far side did not get the messages");
    return t;
}

Medians SmallSend(const Plan& plan)
{
    // A pair for every side (the component and QSerialPort each lock the line
    // they open), one far side draining them all: plain writes to its pair's
    // own slave descriptor, the others to the port each opened on its slave.
    std::array<Pty, kSideCount> ptys;
    std::vector<int> masters;
    for (const Pty& p : ptys) {
        if (!p.Ok())
            throw std::runtime_error("no pty");
        masters.push_back(p.master);
    }
    FarDrain far(masters);
    std::array<SideRun, kSideCount> sides;
    if (plan.Wants(kPlain))
        sides[kPlain].sample = [&] {
            return SmallSends(far, kPlain, [&](const char* m) {
                return WriteAll(ptys[kPlain].slave, m, kSmall);
            });
        };
    std::unique_ptr<EventsPort> events;
    if (plan.Wants(kEvents)) {
        events = std::make_unique<EventsPort>(ptys[kEvents].path);
        if (!events->comm)
            sides[kEvents].why = "the port did not open";
        sides[kEvents].sample = [&] {
            return SmallSendsInLoop(
                far, kEvents, [&](const char* m) { return events->Send(m, kSmall); },
                [&] { return WrittenOut(*events->comm); }, events->onChange);
        };
    }
    std::unique_ptr<CallsPort> calls;
    if (plan.Wants(kCalls)) {
        calls = std::make_unique<CallsPort>(ptys[kCalls].path);
        if (!calls->comm)
            sides[kCalls].why = "the port did not open";
        sides[kCalls].sample = [&] {
            return SmallSends(
                far, kCalls, [&](const char* m) { return calls->Send(m, kSmall); },
                [&] { return WrittenOut(*calls->comm); });
        };
    }
#ifdef BENCH_HAVE_LIBSERIALPORT
    std::unique_ptr<LspPort> lsp;
    if (plan.Wants(kLsp)) {
        lsp = std::make_unique<LspPort>(ptys[kLsp].path);
        sides[kLsp].why = lsp->why;
        sides[kLsp].sample = [&] {
            return SmallSends(far, kLsp, [&](const char* m) { return lsp->Send(m, kSmall); });
        };
    }
#else
    sides[kLsp].why = "libserialport was not built in";
#endif
#ifdef BENCH_HAVE_QSERIALPORT
    std::unique_ptr<QspPort> qsp;
    if (plan.Wants(kQsp)) {
        qsp = std::make_unique<QspPort>(ptys[kQsp].path);
        sides[kQsp].why = qsp->why;
        sides[kQsp].sample = [&] {
            return SmallSendsInLoop(
                far, kQsp,
                [&](const char* m) {
                    return !qsp->error && qsp->port->write(m, kSmall) == qint64(kSmall);
                },
                [&] { return qsp->port->bytesToWrite() == 0; }, qsp->onChange);
        };
    }
#else
    sides[kQsp].why = "QSerialPort was not built in";
#endif
    return Interleave(plan.count ? plan.count : kSmallRounds, sides);
}

// --- round trips --------------------------------------------------------------

constexpr std::size_t kEcho = 16;
constexpr int kTrips = 200;    // each side and round, one trip of each in turn
constexpr int kTripRounds = 7; // 1,400 trips a side in all

// The far side echoes every byte back until told to stop. One thread serves
// every side's master, so all meet the same far side, wherever the scheduler
// puts it.
class Echo {
public:
    explicit Echo(std::vector<int> fds) : fds_(std::move(fds)), thread_([this] { Run(); }) {}
    ~Echo()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        char buf[256];
        std::vector<pollfd> p(fds_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                p[i] = {fds_[i], POLLIN, 0};
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds_[i], buf, sizeof buf);
                if (n > 0 && !WriteAll(fds_[i], buf, static_cast<std::size_t>(n)))
                    return;
            }
        }
    }
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Medians RoundTrip(const Plan& plan)
{
    // Each round has pairs, ports and a far side of its own, so that the
    // figure spans several placements of their threads on the machine.
    std::array<std::vector<double>, kSideCount> samples;
    Medians m;
    const char* msg = Pattern().data();
    const int rounds = plan.count ? 1 : kTripRounds;
    const int trips = plan.count ? plan.count : kTrips;
    for (int round = 0; round < rounds; ++round) {
        std::array<Pty, kSideCount> ptys;
        std::vector<int> masters;
        for (const Pty& p : ptys) {
            if (!p.Ok())
                throw std::runtime_error("no pty");
            masters.push_back(p.master);
        }
        std::array<std::function<bool()>, kSideCount> trip;
        std::array<std::string, kSideCount> why;
        if (plan.Wants(kPlain))
            trip[kPlain] = [&] {
                char buf[kEcho];
                return WriteAll(ptys[kPlain].slave, msg, kEcho) &&
                       ReadAll(ptys[kPlain].slave, buf, kEcho) && std::memcmp(buf, msg, kEcho) == 0;
            };
        std::unique_ptr<EventsPort> events;
        if (plan.Wants(kEvents)) {
            events = std::make_unique<EventsPort>(ptys[kEvents].path);
            if (!events->comm)
                why[kEvents] = "the port did not open";
            trip[kEvents] = [&] { return events->Send(msg, kEcho) && events->Receive(kEcho); };
        }
        std::unique_ptr<CallsPort> calls;
        if (plan.Wants(kCalls)) {
            calls = std::make_unique<CallsPort>(ptys[kCalls].path);
            if (!calls->comm)
                why[kCalls] = "the port did not open";
            trip[kCalls] = [&] { return calls->Send(msg, kEcho) && calls->Receive(kEcho); };
        }
#ifdef BENCH_HAVE_QSERIALPORT
        std::unique_ptr<QspPort> qsp;
        if (plan.Wants(kQsp)) {
            qsp = std::make_unique<QspPort>(ptys[kQsp].path);
            why[kQsp] = qsp->why;
            trip[kQsp] = [&] { return qsp->Transfer(msg, kEcho, kEcho); };
        }
#else
        why[kQsp] = "QSerialPort was not built in";
#endif
#ifdef BENCH_HAVE_LIBSERIALPORT
        std::unique_ptr<LspPort> lsp;
        if (plan.Wants(kLsp)) {
            lsp = std::make_unique<LspPort>(ptys[kLsp].path);
            why[kLsp] = lsp->why;
            trip[kLsp] = [&] { return lsp->Send(msg, kEcho) && lsp->Receive(kEcho); };
        }
#else
        why[kLsp] = "libserialport was not built in";
#endif
        for (int s = 0; s < kSideCount; ++s)
            if (m.why[s].empty() && !why[s].empty())
                m.why[s] = why[s];
        Echo echo(masters);
        for (int i = 0; i < trips; ++i) {
            for (int k = 0; k < kSideCount; ++k) {
                const int s = SideInTurn(i, k);
                if (!trip[s] || !m.why[s].empty())
                    continue;
                const auto t0 = Clock::now();
                if (!trip[s]()) {
                    m.why[s] = "an echo did not come back or came back wrong";
                    continue;
                }
                samples[s].push_back(Seconds(Clock::now() - t0));
            }
        }
    }
    for (int s = 0; s < kSideCount; ++s) {
        if (m.why[s].empty() && !samples[s].empty())
            m.value[s] = Median(samples[s]);
        else if (m.why[s].empty())
            m.why[s] = "not run";
    }
    return m;
}

// --- eight ports --------------------------------------------------------------

constexpr int kPorts = 8;
constexpr std::size_t kPerPort = 256 << 10; // each way

// CPU seconds of the whole process per MiB moved while every port sends and
// receives kPerPort at once. near(i) is port i's own side on a thread of its
// own; without near, inLoop() moves every port's data from this thread.
std::optional<double> EightPorts(std::vector<std::unique_ptr<Pty>>& ptys,
                                 const std::function<bool(int)>& near,
                                 const std::function<bool()>& inLoop = {})
{
    std::atomic<int> failures{0};
    const double cpu0 = ProcessCpuSeconds();
    std::vector<std::unique_ptr<FarBulk>> far;
    std::vector<std::thread> threads;
    for (int i = 0; i < kPorts; ++i) {
        far.push_back(std::make_unique<FarBulk>(ptys[i]->master, kPerPort));
        if (near)
            threads.emplace_back([&, i] {
                if (!near(i))
                    ++failures;
            });
    }
    const bool loopOk = !inLoop || inLoop();
    for (auto& t : threads)
        t.join();
    bool farOk = true;
    for (auto& f : far)
        farOk = f->Join() && farOk;
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (failures > 0 || !loopOk)
        return Fail("a port's transfer failed or its bytes were wrong");
    if (!farOk)
        return Fail("a far side did not get its bytes");
    const double mib = 2.0 * kPorts * kPerPort / double(1 << 20);
    return cpu / mib;
}

Medians EightPortCpu(const Plan& plan)
{
    std::array<std::vector<std::unique_ptr<Pty>>, kSideCount> ptys;
    for (auto& set : ptys)
        for (int i = 0; i < kPorts; ++i) {
            set.push_back(std::make_unique<Pty>());
            if (!set.back()->Ok())
                throw std::runtime_error("no pty");
        }
    const char* data = Pattern().data();
    std::array<SideRun, kSideCount> sides;
    if (plan.Wants(kPlain))
        sides[kPlain].sample = [&] {
            auto& p = ptys[kPlain];
            return EightPorts(p, [&](int i) {
                return WriteAll(p[i]->slave, data, kPerPort) && ReadChecked(p[i]->slave, kPerPort);
            });
        };
    // Events: every port delivers to this one thread, as in a program with
    // several ports; each is sent to in turn, then the loop takes the replies.
    std::vector<std::unique_ptr<EventsPort>> events;
    if (plan.Wants(kEvents)) {
        for (int i = 0; i < kPorts; ++i) {
            events.push_back(std::make_unique<EventsPort>(ptys[kEvents][i]->path));
            if (!events.back()->comm)
                sides[kEvents].why = "a port did not open";
        }
        sides[kEvents].sample = [&] {
            return EightPorts(ptys[kEvents], {}, [&] {
                bool ok = true, error = false;
                auto done = [&] {
                    for (auto& e : events)
                        if (!e->sink.Complete())
                            return false;
                    return true;
                };
                for (auto& e : events) {
                    e->sink.Reset(kPerPort);
                    e->onChange = [&, port = e.get()] {
                        error = error || port->error;
                        if (error || done())
                            Loop().Done();
                    };
                }
                for (auto& e : events)
                    ok = ok && e->Send(data, kPerPort);
                ok = ok && Loop().Run([&] {
                    std::size_t got = 0;
                    for (auto& e : events)
                        got += e->sink.got;
                    return got;
                });
                for (auto& e : events) {
                    e->onChange = nullptr;
                    ok = ok && e->sink.Ok();
                }
                return ok && !error;
            });
        };
    }
    // Calls: each port is served by a thread of its own.
    std::vector<std::unique_ptr<CallsPort>> calls;
    if (plan.Wants(kCalls)) {
        for (int i = 0; i < kPorts; ++i) {
            calls.push_back(std::make_unique<CallsPort>(ptys[kCalls][i]->path));
            if (!calls.back()->comm)
                sides[kCalls].why = "a port did not open";
        }
        sides[kCalls].sample = [&] {
            return EightPorts(ptys[kCalls], [&](int i) {
                return calls[i]->Send(data, kPerPort) && calls[i]->Receive(kPerPort);
            });
        };
    }
#ifdef BENCH_HAVE_QSERIALPORT
    std::vector<std::unique_ptr<QspPort>> qsp;
    if (plan.Wants(kQsp)) {
        for (int i = 0; i < kPorts; ++i) {
            qsp.push_back(std::make_unique<QspPort>(ptys[kQsp][i]->path));
            if (!qsp.back()->Ok())
                sides[kQsp].why = qsp.back()->why;
        }
        sides[kQsp].sample = [&] {
            return EightPorts(ptys[kQsp], {}, [&] {
                bool ok = true, error = false;
                auto done = [&] {
                    for (auto& q : qsp)
                        if (!q->sink.Complete() || q->port->bytesToWrite() > 0)
                            return false;
                    return true;
                };
                for (auto& q : qsp) {
                    q->sink.Reset(kPerPort);
                    q->onChange = [&, port = q.get()] {
                        error = error || port->error;
                        if (error || done())
                            Loop().Done();
                    };
                    ok = ok && q->port->write(data, qint64(kPerPort)) == qint64(kPerPort);
                }
                ok = ok && Loop().Run([&] {
                    std::size_t got = 0;
                    for (auto& q : qsp)
                        got += q->sink.got + static_cast<std::size_t>(-q->port->bytesToWrite());
                    return got;
                });
                for (auto& q : qsp) {
                    q->onChange = nullptr;
                    ok = ok && q->sink.Ok();
                }
                return ok && !error;
            });
        };
    }
#else
    sides[kQsp].why = "QSerialPort was not built in";
#endif
#ifdef BENCH_HAVE_LIBSERIALPORT
    std::vector<std::unique_ptr<LspPort>> lsp;
    if (plan.Wants(kLsp)) {
        for (int i = 0; i < kPorts; ++i) {
            lsp.push_back(std::make_unique<LspPort>(ptys[kLsp][i]->path));
            if (!lsp.back()->Ok())
                sides[kLsp].why = lsp.back()->why;
        }
        sides[kLsp].sample = [&] {
            return EightPorts(ptys[kLsp], [&](int i) {
                return lsp[i]->Send(data, kPerPort) && lsp[i]->Receive(kPerPort);
            });
        };
    }
#else
    sides[kLsp].why = "libserialport was not built in";
#endif
    return Interleave(plan.count ? plan.count : 9, sides);
}

// --- waiting for nothing --------------------------------------------------------

constexpr int kWaitMs = 2000;

// CPU over wall time of wait(), which must last its 2 s and get no byte.
std::optional<double> WaitSample(const std::function<bool()>& wait)
{
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const bool nothing = wait();
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (!nothing)
        return Fail("bytes came: there was no wait");
    if (wall < kWaitMs / 1000.0 * 0.95)
        return Fail("the wait did not last its time");
    return cpu / wall;
}

// Runs the event loop for the wait's length; false when `came` says bytes came.
bool LoopFor2s(const std::function<bool()>& came)
{
    QEventLoop loop;
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !came();
}

Medians WaitCpu(const Plan& plan)
{
    // Each side waits on a pty of its own, opened for that wait alone, so no
    // other side's threads are about while it is measured.
    std::array<SideRun, kSideCount> sides;
    if (plan.Wants(kPlain))
        sides[kPlain].sample = [] {
            Pty pty;
            pollfd p{pty.slave, POLLIN, 0};
            return WaitSample([&] { return poll(&p, 1, kWaitMs) == 0; });
        };
    if (plan.Wants(kEvents))
        sides[kEvents].sample = []() -> std::optional<double> {
            Pty pty;
            EventsPort port(pty.path);
            if (!port.comm)
                return Fail("the port did not open");
            return WaitSample([&] { return LoopFor2s([&] { return port.sink.got > 0; }); });
        };
    if (plan.Wants(kCalls))
        sides[kCalls].sample = []() -> std::optional<double> {
            Pty pty;
            CallsPort port(pty.path);
            if (!port.comm)
                return Fail("the port did not open");
            port.comm->Buffers().SetInputTimeout(kWaitMs);
            char buf[16];
            return WaitSample([&] { return port.comm->Read(buf, sizeof buf) == 0; });
        };
#ifdef BENCH_HAVE_QSERIALPORT
    if (plan.Wants(kQsp))
        sides[kQsp].sample = []() -> std::optional<double> {
            Pty pty;
            QspPort port(pty.path);
            if (!port.Ok())
                return Fail(port.why);
            return WaitSample([&] { return LoopFor2s([&] { return port.sink.got > 0; }); });
        };
#else
    sides[kQsp].why = "QSerialPort was not built in";
#endif
#ifdef BENCH_HAVE_LIBSERIALPORT
    if (plan.Wants(kLsp))
        sides[kLsp].sample = []() -> std::optional<double> {
            Pty pty;
            LspPort port(pty.path);
            if (!port.Ok())
                return Fail(port.why);
            char buf[16];
            return WaitSample(
                [&] { return sp_blocking_read(port.port, buf, sizeof buf, kWaitMs) == 0; });
        };
#else
    sides[kLsp].why = "libserialport was not built in";
#endif
    return Interleave(plan.count ? plan.count : 1, sides);
}

// --- figures ----------------------------------------------------------------------

struct Workload {
    const char* key;
    Medians (*run)(const Plan&);
    bool rate;          // the figure compares rates: the other's cost over this one's
    const char* unit;   // of the medians shown on stderr
    double scale;       // median cost to that unit
    double unitsPerRun; // for the per-unit counts of a lone run
};

const Workload kWorkloads[] = {
    {"throughput", Throughput, true, "ms per MiB each way", 1e3, 1},
    {"small_send", SmallSend, true, "us per message", 1e6 / kSmallCount, kSmallCount},
    {"roundtrip", RoundTrip, false, "us per trip", 1e6, 1},
    {"8port_cpu", EightPortCpu, false, "ms CPU per MiB", 1e3, 2.0 * kPorts* kPerPort / (1 << 20)},
    {"wait_cpu", WaitCpu, false, "CPU/wall", 1, 1},
};

int status = 0;

void Print(const std::string& name, const std::optional<double>& v, const std::string& why)
{
    if (v) {
        std::printf("%s: %.4f\n", name.c_str(), *v);
    } else {
        std::printf("%s: FAILED (%s)\n", name.c_str(), why.c_str());
        status = 1;
    }
    std::fflush(stdout);
}

void Ratio(const Workload& w, const Medians& m, const std::string& name, Side side, Side ref)
{
    if (!m.value[side])
        return Print(name, std::nullopt, std::string(kSideNames[side]) + ": " + m.why[side]);
    if (!m.value[ref])
        return Print(name, std::nullopt, std::string(kSideNames[ref]) + ": " + m.why[ref]);
    const double a = *m.value[side], b = *m.value[ref];
    Print(name, w.rate ? b / a : a / b, {});
}

void Report(const Workload& w, const Medians& m)
{
    std::fprintf(stderr, "%s medians (%s):", w.key, w.unit);
    for (int s = 0; s < kSideCount; ++s) {
        if (m.value[s])
            std::fprintf(stderr, " %s %.3f", kSideNames[s], *m.value[s] * w.scale);
        else
            std::fprintf(stderr, " %s -", kSideNames[s]);
    }
    std::fprintf(stderr, "\n");
    const std::string base = std::string("serial_") + w.key;
    if (std::string(w.key) == "wait_cpu") {
        Print("serial_wait_cpu_fraction", m.value[kCalls], m.why[kCalls]);
        for (Side s : {kPlain, kEvents, kQsp, kLsp})
            Print(base + "_" + kSideNames[s] + "_fraction", m.value[s], m.why[s]);
        return;
    }
    Ratio(w, m, base + "_ratio", kEvents, kPlain);
    Ratio(w, m, base + "_calls_ratio", kCalls, kPlain);
    Ratio(w, m, base + "_qserialport_ratio", kQsp, kPlain);
    Ratio(w, m, base + "_libserialport_ratio", kLsp, kPlain);
    Ratio(w, m, base + "_vs_qserialport", kEvents, kQsp);
    Ratio(w, m, base + "_events_vs_qserialport", kEvents, kQsp);
    Ratio(w, m, base + "_calls_vs_qserialport", kCalls, kQsp);
    Ratio(w, m, base + "_events_vs_libserialport", kEvents, kLsp);
    Ratio(w, m, base + "_calls_vs_libserialport", kCalls, kLsp);
}

std::optional<std::string> Option(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(name + "=", 0) == 0)
            return a.substr(name.size() + 1);
    }
    return std::nullopt;
}

// One side of one workload alone; prints units done and context switches per unit.
int RunAlone(const Workload& w, Side side, int count)
{
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    Plan plan{side, count};
    const Medians m = w.run(plan);
    getrusage(RUSAGE_SELF, &u1);
    if (!m.value[side]) {
        std::printf("%s %s: FAILED (%s)\n", w.key, kSideNames[side], m.why[side].c_str());
        return 1;
    }
    const double units = count * w.unitsPerRun;
    std::printf("%s %s: median %.3f %s\n", w.key, kSideNames[side], *m.value[side] * w.scale,
                w.unit);
    std::printf("units: %.0f\n", units);
    std::printf("voluntary_ctxt_switches_per_unit: %.2f\n",
                double(u1.ru_nvcsw - u0.ru_nvcsw) / units);
    std::printf("involuntary_ctxt_switches_per_unit: %.2f\n",
                double(u1.ru_nivcsw - u0.ru_nivcsw) / units);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef BENCH_HAVE_LIBSERIALPORT
    SetUpPrivateMounts(); // while the process has one thread
#endif
    QCoreApplication app(argc, argv);
    // Hand-overs from the event threads are drained by this thread's event loop.
    UiHandover handover;
    Pattern();

    const auto only = Option(argc, argv, "--only");
    if (only) {
        const auto sideName = Option(argc, argv, "--side");
        const int count =
            std::max(1, std::atoi(Option(argc, argv, "--count").value_or("5").c_str()));
        for (const Workload& w : kWorkloads) {
            if (*only != w.key)
                continue;
            for (int s = 0; s < kSideCount; ++s)
                if (sideName && *sideName == kSideNames[s])
                    return RunAlone(w, static_cast<Side>(s), count);
        }
        std::fprintf(stderr, "usage: serial_bench [--only=<workload> --side=<side> [--count=N]]\n");
        return 2;
    }

    // SERIAL_BENCH_ONLY=<workload> runs the sides of one workload only.
    const char* onlyEnv = std::getenv("SERIAL_BENCH_ONLY");
    for (const Workload& w : kWorkloads) {
        if (onlyEnv && std::string(onlyEnv) != w.key)
            continue;
        Medians m;
        try {
            m = w.run(Plan{});
        } catch (const std::exception& e) {
            for (auto& why : m.why)
                why = e.what();
        }
        Report(w, m);
    }
    return status;
}
