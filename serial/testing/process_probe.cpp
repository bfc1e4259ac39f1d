#include "testing/process_probe.h"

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

} // namespace serial_testing
