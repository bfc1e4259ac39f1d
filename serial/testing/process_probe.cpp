/*
 * Measures the running process through Linux /proc and the process CPU clock, for tests and
 * benchmarks that compare readings taken before and after an action. The directory counts list
 * /proc/self/fd and /proc/self/task, and the field readers take the number after a key in a /proc
 * text file. SettledThreadCount polls ThreadCount until the value holds steady.
 */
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
    // Every entry whose name does not start with a dot counts, which leaves out "." and "..". A
    // directory that cannot be opened gives 0.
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
    // Polls every 10 ms, and each change restarts the 50 ms window. For example, 5, then 4 after
    // 10 ms, then 4 for 50 ms returns 4. At the 2 s deadline the last count is returned even if it
    // has not settled.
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

namespace {

// The number after `key` in a "key value" file of /proc; -1 when there is none.
long long ProcField(const char* path, const char* key)
{
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    const std::size_t keyLength = std::strlen(key);
    long long value = -1;
    char line[256];
    // Every matching line is parsed, so the last one decides. A match without a number resets the
    // result to -1.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLength) == 0 &&
            std::sscanf(line + keyLength, "%lld", &value) != 1)
            value = -1;
    std::fclose(f);
    return value;
}

} // namespace

long long ResidentKiB()
{
    return ProcField("/proc/self/status", "VmRSS:");
}

long long WriteCallCount()
{
    return ProcField("/proc/self/io", "syscw:");
}

long long ThreadSleepCount()
{
    return ProcField("/proc/thread-self/status", "voluntary_ctxt_switches:");
}

} // namespace serial_testing
