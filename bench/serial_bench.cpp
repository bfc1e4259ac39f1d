// Serial component figures. Each compares the component with plain descriptor
// calls on pty pairs of the same kind, in the same run, the two sides measured
// in turn (plain, component, plain, component, ...) so that drift of the machine
// cancels; a figure is a ratio of the two sides' medians.
//   serial_throughput_ratio   1 MiB each way: SendString + ReadString against write() + read()
//   serial_small_send_ratio   64-byte SendString messages per second against write()'s
//   serial_roundtrip_ratio    median 16-byte echo round trip against plain's
//   serial_8port_cpu_ratio    process CPU per MiB with 8 ports moving data at once
//                             against plain's
//   serial_wait_cpu_fraction  CPU time over wall time of a Read that waits 2 s
//                             for bytes that never come
// For the small sends and the round trips, one far-side thread serves both
// sides (for the small sends on one pty), so where the scheduler puts it
// weighs on both alike; the round
// trips are taken in several rounds, each with pairs, port and far side of its
// own, so the figure spans several placements of the threads.
// A figure whose measurement did not happen prints "FAILED (why)" and the
// program exits with 1.

#include "handover.h"
#include "XComDrv.h"
#include "testing/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// A raw pty pair; the far side plays on the master.
using Pty = serial_testing::PtyPair;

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

bool ReadAll(int fd, std::size_t total)
{
    std::vector<char> buf(std::min<std::size_t>(total, 1 << 16));
    std::size_t done = 0;
    while (done < total) {
        const std::size_t want = std::min(buf.size(), total - done);
        if (!ReadAll(fd, buf.data(), want))
            return false;
        done += want;
    }
    return true;
}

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

// Receives exactly `total` bytes through the component, running hand-overs
// between reads as the programs' event loop does. False after a stall of 2 s.
bool ComponentReceive(TXComm& comm, std::size_t total, std::string* into = nullptr)
{
    std::string text;
    std::size_t got = 0;
    auto last = Clock::now();
    while (got < total) {
        if (comm.Synchronize())
            UiDispatcher::Instance().Drain();
        if (comm.ReadString(text)) {
            got += text.size();
            if (into)
                into->append(text);
            last = Clock::now();
        } else if (Clock::now() - last > std::chrono::seconds(2)) {
            return false;
        } else {
            comm.Api().WaitCommInput(comm.PortHandle(), 100);
        }
    }
    return got == total;
}

struct Figure {
    const char* name;
    std::optional<double> value;
    std::string why; // when value is empty
};

// --- throughput ---------------------------------------------------------------

constexpr std::size_t kBulk = 1 << 20;

std::optional<double> PlainBulk(Pty& pty)
{
    const std::string data(kBulk, 'p');
    std::atomic<bool> farOk{false};
    const auto t0 = Clock::now();
    std::thread far(
        [&] { farOk = ReadAll(pty.master, kBulk) && WriteAll(pty.master, data.data(), kBulk); });
    const bool ok = WriteAll(pty.slave, data.data(), kBulk) && ReadAll(pty.slave, kBulk);
    far.join();
    if (!ok || !farOk)
        return std::nullopt;
    return Seconds(Clock::now() - t0);
}

std::optional<double> ComponentBulk(Pty& pty, TXComm& comm)
{
    const std::string data(kBulk, 'c');
    std::atomic<bool> farOk{false};
    const auto t0 = Clock::now();
    std::thread far(
        [&] { farOk = ReadAll(pty.master, kBulk) && WriteAll(pty.master, data.data(), kBulk); });
    const bool ok = comm.SendString(data) && ComponentReceive(comm, kBulk);
    far.join();
    if (!ok || !farOk)
        return std::nullopt;
    return Seconds(Clock::now() - t0);
}

// --- small sends --------------------------------------------------------------

constexpr std::size_t kSmall = 64;
// Short batches in many rounds: on a loaded machine a swing of the load then
// falls on both sides alike.
constexpr int kSmallCount = 1000;
constexpr int kSmallRounds = 31;

// The far side: one thread that drains the master for as long as it lives,
// the same for both sides, wherever the scheduler puts it.
class FarDrain {
public:
    explicit FarDrain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~FarDrain()
    {
        stop_ = true;
        thread_.join();
    }
    std::size_t Got()
    {
        std::lock_guard lock(m_);
        return got_;
    }
    // Waits until `total` bytes in all have come; false when they stall for 2 s.
    bool WaitFor(std::size_t total)
    {
        std::unique_lock lock(m_);
        wanted_ = total;
        for (;;) {
            const std::size_t before = got_;
            if (changed_.wait_for(lock, std::chrono::seconds(2),
                                  [&] { return got_ >= total || failed_ || got_ != before; })) {
                if (got_ >= total || failed_)
                    break;
                continue;
            }
            break; // two seconds without a byte
        }
        wanted_ = 0;
        return got_ >= total;
    }

private:
    void Run()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            std::lock_guard lock(m_);
            if (n > 0)
                got_ += static_cast<std::size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                failed_ = true;
            // Only a waiter is told, so the sends being timed share the pty
            // with nothing but the reads.
            if (wanted_ != 0)
                changed_.notify_all();
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t got_ = 0, wanted_ = 0;
    bool failed_ = false;
    std::thread thread_;
};

// Time for kSmallCount messages while the far side drains.
std::optional<double> SmallSends(FarDrain& far, const std::function<bool(const std::string&)>& send)
{
    const std::string msg(kSmall, 'm');
    const std::size_t before = far.Got();
    const auto t0 = Clock::now();
    bool ok = true;
    for (int i = 0; i < kSmallCount && ok; ++i)
        ok = send(msg);
    const double t = Seconds(Clock::now() - t0);
    if (!ok || !far.WaitFor(before + kSmall * kSmallCount))
        return std::nullopt;
    return t;
}

// --- round trips --------------------------------------------------------------

constexpr std::size_t kEcho = 16;
constexpr int kTrips = 300;    // each side and round, one trip of each in turn
constexpr int kTripRounds = 7; // 2,100 trips a side in all

// The far side echoes every byte back until told to stop. One thread serves
// both sides' masters, so both meet the same far side, wherever the scheduler
// puts it.
class Echo {
public:
    Echo(int fdA, int fdB) : fds_{fdA, fdB}, thread_([this] { Run(); }) {}
    ~Echo()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        char buf[256];
        while (!stop_) {
            pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds_[i], buf, sizeof buf);
                if (n > 0 && !WriteAll(fds_[i], buf, static_cast<std::size_t>(n)))
                    return;
            }
        }
    }
    int fds_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Round trip times (seconds) of kTrips echoes on each side, the sides taking
// turns trip by trip; false when an echo did not come back.
bool RoundTrips(const std::function<bool()>& plain, const std::function<bool()>& component,
                std::vector<double>& p, std::vector<double>& c)
{
    for (int i = 0; i < kTrips; ++i) {
        for (auto [trip, into] : {std::pair{&plain, &p}, std::pair{&component, &c}}) {
            const auto t0 = Clock::now();
            if (!(*trip)())
                return false;
            into->push_back(Seconds(Clock::now() - t0));
        }
    }
    return true;
}

// --- eight ports --------------------------------------------------------------

constexpr int kPorts = 8;
constexpr std::size_t kPerPort = 256 << 10; // each way

// CPU seconds of the whole process per MiB moved while every port sends and
// receives kPerPort at once; near(i) is port i's own side.
std::optional<double> EightPorts(std::vector<std::unique_ptr<Pty>>& ptys,
                                 const std::function<bool(int)>& near)
{
    const std::string data(kPerPort, 'e');
    std::atomic<int> failures{0};
    const double cpu0 = ProcessCpuSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < kPorts; ++i) {
        threads.emplace_back([&, i] {
            if (!ReadAll(ptys[i]->master, kPerPort) ||
                !WriteAll(ptys[i]->master, data.data(), kPerPort))
                ++failures;
        });
        threads.emplace_back([&, i] {
            if (!near(i))
                ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (failures > 0)
        return std::nullopt;
    const double mib = 2.0 * kPorts * kPerPort / double(1 << 20);
    return cpu / mib;
}

// --- running the sides in turn -------------------------------------------------

// Runs plain and component `rounds` times in turn; each returns its sample or
// nothing. The ratio is f(median plain, median component).
Figure Interleaved(const char* name, int rounds,
                   const std::function<std::optional<double>()>& plain,
                   const std::function<std::optional<double>()>& component,
                   const std::function<double(double, double)>& ratio)
{
    std::vector<double> p, c;
    for (int r = 0; r < rounds; ++r) {
        const auto a = plain();
        if (!a)
            return {name, std::nullopt, "the plain side did not complete"};
        const auto b = component();
        if (!b)
            return {name, std::nullopt, "the component side did not complete"};
        p.push_back(*a);
        c.push_back(*b);
    }
    const double mp = Median(p), mc = Median(c);
    if (!(mp > 0) || !(mc > 0))
        return {name, std::nullopt, "nothing was measured"};
    return {name, ratio(mp, mc), {}};
}

Figure Throughput()
{
    Pty plainPty, compPty;
    auto comm = OpenComm(compPty.path, true);
    if (!comm || plainPty.master < 0)
        return {"serial_throughput_ratio", std::nullopt, "no pty or port"};
    // Rate ratio = plain time over component time.
    return Interleaved(
        "serial_throughput_ratio", 15, [&] { return PlainBulk(plainPty); },
        [&] { return ComponentBulk(compPty, *comm); }, [](double p, double c) { return p / c; });
}

Figure SmallSend()
{
    // One pair for both sides: plain writes go to the pair's own slave
    // descriptor, the component's to the port it opened on the same slave, so
    // both meet the same pty and far side.
    Pty pty;
    auto comm = OpenComm(pty.path, true);
    if (!comm || pty.master < 0)
        return {"serial_small_send_ratio", std::nullopt, "no pty or port"};
    FarDrain far(pty.master);
    return Interleaved(
        "serial_small_send_ratio", kSmallRounds,
        [&] {
            return SmallSends(far, [&](const std::string& m) {
                return WriteAll(pty.slave, m.data(), m.size());
            });
        },
        [&] {
            auto t = SmallSends(far, [&](const std::string& m) {
                UiDispatcher::Instance().Drain();
                return comm->SendString(m);
            });
            UiDispatcher::Instance().Drain();
            return t;
        },
        [](double p, double c) { return p / c; });
}

Figure RoundTrip()
{
    // Each round has pairs, a port and a far side of its own, so that the
    // figure spans several placements of their threads on the machine.
    std::vector<double> p, c;
    for (int round = 0; round < kTripRounds; ++round) {
        Pty plainPty, compPty;
        auto comm = OpenComm(compPty.path, true);
        if (!comm || plainPty.master < 0)
            return {"serial_roundtrip_ratio", std::nullopt, "no pty or port"};
        Echo echo(plainPty.master, compPty.master);
        const std::string msg(kEcho, 'r');
        const bool ok = RoundTrips(
            [&] {
                char buf[kEcho];
                return WriteAll(plainPty.slave, msg.data(), kEcho) &&
                       ReadAll(plainPty.slave, buf, kEcho);
            },
            [&] {
                std::string back;
                return comm->SendString(msg) && ComponentReceive(*comm, kEcho, &back) &&
                       back == msg;
            },
            p, c);
        if (!ok)
            return {"serial_roundtrip_ratio", std::nullopt, "an echo did not come back"};
    }
    if (p.empty() || c.empty())
        return {"serial_roundtrip_ratio", std::nullopt, "nothing was measured"};
    const double mp = Median(p), mc = Median(c);
    std::fprintf(stderr, "round trip median: plain %.1f us, component %.1f us\n", mp * 1e6,
                 mc * 1e6);
    if (!(mp > 0))
        return {"serial_roundtrip_ratio", std::nullopt, "nothing was measured"};
    return {"serial_roundtrip_ratio", mc / mp, {}};
}

Figure EightPortCpu()
{
    std::vector<std::unique_ptr<Pty>> plain, comp;
    std::vector<std::unique_ptr<TXComm>> comms;
    for (int i = 0; i < kPorts; ++i) {
        plain.push_back(std::make_unique<Pty>());
        comp.push_back(std::make_unique<Pty>());
        // Each port is served by a thread of its own: deliveries stay on the event threads.
        comms.push_back(OpenComm(comp.back()->path, false));
        if (!comms.back() || plain.back()->master < 0)
            return {"serial_8port_cpu_ratio", std::nullopt, "no pty or port"};
    }
    const std::string data(kPerPort, 'n');
    return Interleaved(
        "serial_8port_cpu_ratio", 9,
        [&] {
            return EightPorts(plain, [&](int i) {
                return WriteAll(plain[i]->slave, data.data(), kPerPort) &&
                       ReadAll(plain[i]->slave, kPerPort);
            });
        },
        [&] {
            return EightPorts(comp, [&](int i) {
                return comms[i]->SendString(data) && ComponentReceive(*comms[i], kPerPort);
            });
        },
        [](double p, double c) { return c / p; });
}

Figure WaitCpu()
{
    Pty pty;
    TXComm comm;
    comm.SetDeviceName(pty.path);
    comm.Buffers().SetInputTimeout(2000);
    if (pty.master < 0 || !comm.Open())
        return {"serial_wait_cpu_fraction", std::nullopt, "no pty or port"};
    char buf[16];
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const std::uint32_t n = comm.Read(buf, sizeof buf);
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (n != 0)
        return {"serial_wait_cpu_fraction", std::nullopt, "bytes came: there was no wait"};
    if (wall < 1.9)
        return {"serial_wait_cpu_fraction", std::nullopt, "the read did not wait its time-out"};
    return {"serial_wait_cpu_fraction", cpu / wall, {}};
}

} // namespace

int main()
{
    const std::pair<const char*, std::function<Figure()>> figures[] = {
        {"serial_throughput_ratio", Throughput}, {"serial_small_send_ratio", SmallSend},
        {"serial_roundtrip_ratio", RoundTrip},   {"serial_8port_cpu_ratio", EightPortCpu},
        {"serial_wait_cpu_fraction", WaitCpu},
    };
    // SERIAL_BENCH_ONLY=<name> runs one figure (for profiling it alone).
    const char* only = std::getenv("SERIAL_BENCH_ONLY");
    int status = 0;
    for (const auto& [name, make] : figures) {
        if (only && std::string(only) != name)
            continue;
        Figure f{name, std::nullopt, {}};
        try {
            f = make();
        } catch (const std::exception& e) {
            f = {name, std::nullopt, e.what()};
        }
        if (f.value) {
            std::printf("%s: %.4f\n", f.name, *f.value);
        } else {
            std::printf("%s: FAILED (%s)\n", f.name, f.why.c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}
