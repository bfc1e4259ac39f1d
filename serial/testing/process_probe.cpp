#include "testing/process_probe.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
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
