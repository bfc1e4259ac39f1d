// Serial component figures, each a ratio within this run:
//   serial_throughput_ratio   SendString + ReadString through a pty pair against
//                             plain write()/read() on the same kind of pair
//   serial_wait_cpu_fraction  CPU time over wall time of a Read that waits 2 s
//                             for bytes that never come

#include "UiDispatcher.h"
#include "XComDrv.h"
#include "bench_report.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kBytes = 1 << 20;
constexpr std::size_t kChunk = 4096;

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        char name[256] = {};
        openpty(&master, &slave, name, nullptr, nullptr);
        path = name;
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

void WriteAll(int fd, std::size_t total)
{
    const std::string block(kChunk, 'w');
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(fd, block.data(), std::min(kChunk, total - done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

void ReadAll(int fd, std::size_t total)
{
    char buf[kChunk];
    std::size_t done = 0;
    while (done < total) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return;
    }
}

// Baseline: the same traffic with plain blocking calls, 1 MiB each way.
void BM_PlainPty(benchmark::State& state)
{
    Pty pty;
    for (auto _ : state) {
        std::thread far([&] {
            ReadAll(pty.master, kBytes);
            WriteAll(pty.master, kBytes);
        });
        WriteAll(pty.slave, kBytes);
        ReadAll(pty.slave, kBytes);
        far.join();
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(2.0 * kBytes * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ComponentPty(benchmark::State& state)
{
    Pty pty;
    TXComm comm;
    comm.SetDeviceName(pty.path);
    comm.Buffers().SetInputSize(4096);
    comm.Buffers().SetOutputSize(4096);
    comm.Buffers().SetOutputTimeout(5000);
    comm.Open(); // deliveries are handed over to this thread, as in the programs
    const std::string data(kBytes, 's');
    std::string text;
    for (auto _ : state) {
        std::thread far([&] {
            ReadAll(pty.master, kBytes);
            WriteAll(pty.master, kBytes);
        });
        if (!comm.SendString(data))
            state.SkipWithError("send failed");
        UiDispatcher::Instance().Drain();
        std::size_t got = 0;
        const auto start = std::chrono::steady_clock::now();
        while (got < kBytes &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            // The programs' event loop runs hand-overs between its handlers.
            UiDispatcher::Instance().Drain();
            if (comm.ReadString(text))
                got += text.size();
            else
                comm.Api().WaitCommInput(comm.PortHandle(), 100);
        }
        far.join();
        if (got != kBytes)
            state.SkipWithError("bytes lost");
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(2.0 * kBytes * state.iterations(), benchmark::Counter::kIsRate);
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ReadWaitCpu(benchmark::State& state)
{
    Pty pty;
    TXComm comm;
    comm.SetDeviceName(pty.path);
    comm.Buffers().SetInputTimeout(2000);
    comm.Open();
    double fraction = 0;
    for (auto _ : state) {
        char buf[16];
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(comm.Read(buf, sizeof buf));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fraction = (ProcessCpuSeconds() - cpu0) / wall;
    }
    state.counters["cpu_fraction"] = fraction;
}

// Pty throughput swings with scheduling: compare the medians of several runs.
BENCHMARK(BM_PlainPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_ComponentPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_ReadWaitCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain =
        reporter.Value("BM_PlainPty/repeats:7/real_time_median", "bytes_per_second");
    const double comp =
        reporter.Value("BM_ComponentPty/repeats:7/real_time_median", "bytes_per_second");
    std::printf("serial_throughput_ratio: %.3f\n", plain > 0 ? comp / plain : 0.0);
    std::printf("serial_wait_cpu_fraction: %.4f\n",
                reporter.Value("BM_ReadWaitCpu/iterations:1/real_time", "cpu_fraction"));
    benchmark::Shutdown();
    return 0;
}
