#include "testing/process_probe.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <time.h>

namespace serial_testing {

namespace {

std::size_t CountEntries(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    std::size_t n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

} // namespace

std::size_t OpenDescriptorCount()
{
    return CountEntries("/proc/self/fd");
}

std::size_t ThreadCount()
{
    return CountEntries("/proc/self/task");
}

std::size_t SettledThreadCount()
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::size_t count = ThreadCount();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const std::size_t now = ThreadCount();
        if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= 50ms) {
            break;
        }
    }
    return count;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long long ResidentKiB()
{
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    long long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%lld", &kib) != 1)
            kib = -1;
    std::fclose(f);
    return kib;
}

} // namespace serial_testing
