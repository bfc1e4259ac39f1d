#pragma once
// What a test or benchmark asks of its own process: open descriptors, threads,
// processor time, resident memory, elapsed time.

#include <chrono>
#include <cstddef>

namespace serial_testing {

std::size_t OpenDescriptorCount(); // entries of /proc/self/fd
std::size_t ThreadCount();         // entries of /proc/self/task
// The thread count once it has stayed the same for 50 ms (at most 2 s): a joined
// thread can stay listed for a moment, since the kernel wakes the joiner before
// it removes the thread's entry.
std::size_t SettledThreadCount();
double ProcessCpuSeconds(); // user and system time of the whole process
long long ResidentKiB();    // VmRSS of /proc/self/status; -1 when it cannot be read
// write()-family system calls of the whole process so far (syscw of /proc/self/io);
// -1 when the kernel does not report them.
long long WriteCallCount();
// How often the calling thread has blocked so far (its voluntary context
// switches); -1 when it cannot be read.
long long ThreadSleepCount();
// Whether those are the thread's own waits: under ThreadSanitizer a thread also
// blocks on the sanitizer's locks (and on contention its slowness brings).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool SleepsAreOwnWaits = false;
#else
inline constexpr bool SleepsAreOwnWaits = true;
#endif

// Whether ResidentKiB follows what the process holds: AddressSanitizer keeps
// freed blocks in quarantine and pads every block, so under it it does not.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ResidentFollowsHeldMemory = false;
#else
inline constexpr bool ResidentFollowsHeldMemory = true;
#endif

inline long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

} // namespace serial_testing
