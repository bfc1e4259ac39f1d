#pragma once
// The POSIX driver's own header: the open port's state (Port) and the small
// helpers its files share. Only the driver's sources include it.

#include "os/byte_queue.h"
#include "os/posix_comm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace commapi {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

inline constexpr std::size_t kDefaultQueue = 4096;
// Longer time-outs than this count as none (and keep the clock arithmetic in range).
inline constexpr std::uint64_t kMaxTimeoutMs = std::uint64_t(1) << 40;
// How long a device that a read found empty counts as still empty for a
// queue count (a count right after a read need not ask again).
inline constexpr milliseconds kStillEmpty{1};
// Longest time a close lets the output queues drain.
inline constexpr milliseconds kMaxCloseDrain{1000};
// A thread that watches the device for an event wait leaves new bytes to a
// caller waiting for input: the caller's read completes the wait without
// waking it, and it looks again this much later. While such a caller takes
// bytes (the last came less than kBusyInput ago) it does not watch the device
// at all, so new bytes wake the caller alone.
inline constexpr int kCatchUpMs = 4;
inline constexpr milliseconds kBusyInput{20};
// Small writes that follow each other this closely, with nothing received
// between them, are a burst: they join the output queue, which is written out
// when it fills, when a thread waits for it, or by the driver thread kFlushDelay
// after the last write of the burst (kFlushDelay after the first when nothing
// writes it out meanwhile and the burst has ended).
inline constexpr std::chrono::microseconds kBurstGap{100};
inline constexpr std::size_t kMergeMax = 512;
inline constexpr std::chrono::microseconds kFlushDelay{200};
// Most bytes one write() takes from the output queue.
inline constexpr std::size_t kFlushChunk = 16384;

inline std::optional<TimePoint> DeadlineAfter(std::uint64_t ms)
{
    if (ms >= kMaxTimeoutMs)
        return std::nullopt;
    return Clock::now() + milliseconds(ms);
}

// Time in whole milliseconds (rounded up) until t, for poll(); never negative.
inline int MsUntil(TimePoint t)
{
    const auto left = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Bits on the wire per character for the stored line format.
inline unsigned BitsPerChar(const DCB& d)
{
    return 1u + d.ByteSize + (d.Parity != NOPARITY ? 1u : 0u) +
           (d.StopBits == ONESTOPBIT ? 1u : 2u);
}

// Time `bytes` characters take on the wire, at least 1 ms.
inline milliseconds WireTime(std::size_t bytes, const DCB& d)
{
    const std::uint64_t rate = std::max<DWORD>(d.BaudRate, 1);
    const std::uint64_t ms = (std::uint64_t(bytes) * BitsPerChar(d) * 1000 + rate - 1) / rate;
    return milliseconds(std::clamp<std::uint64_t>(ms, 1, kMaxTimeoutMs));
}

inline int OutputQueued(int fd)
{
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) < 0 || n < 0)
        return 0;
    return n;
}

inline void WakeFd(int fd)
{
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still wakes the reader.
    [[maybe_unused]] ssize_t rc = write(fd, &one, sizeof one);
}

// Empties an eventfd that WakeFd wrote, so the next poll() waits again.
inline void DrainFd(int fd)
{
    std::uint64_t v;
    [[maybe_unused]] ssize_t rc = ::read(fd, &v, sizeof v);
}

struct PosixCommApi::Port {
    // Fixed from open to close.
    int fd = -1;
    int wakeFd = -1;    // wakes the driver thread; it drains the counter
    int stopFd = -1;    // set once at close or loss and never drained: ends callers' poll()
    int inputFd = -1;   // tells callers polling for input that another thread took bytes
    int watchFd = -1;   // wakes the thread that watches the device for an event wait
    int writerFd = -1;  // wakes a thread that writes the output queue for its waiter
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
    // Threads inside poll(), read() or write() on the descriptors, which the
    // close waits for; written with the mutex held, except by a watcher that leaves.
    std::atomic<int> pollers{0};

    DCB dcb;
    COMMTIMEOUTS timeouts;
    std::size_t inCapacity = kDefaultQueue;
    std::size_t outCapacity = kDefaultQueue;

    // --- input -----------------------------------------------------------------
    ByteQueue input;
    bool inputStalled = false; // the driver thread stopped asking for input (queue full)
    // Threads inside poll() asking the device for input: new bytes wake them,
    // so a queue count need not read an empty device while there is one.
    std::atomic<int> devicePollers{0};
    // Callers waiting for input in WaitCommInput. They take new bytes
    // themselves; a watcher of an event wait leaves the bytes to them.
    std::atomic<int> inputWatchers{0};
    int inputFallbacks = 0;     // callers waiting for input that rely on the driver thread
    bool driverReading = false; // the driver thread's poll asks for input
    bool readingDevice = false; // a thread is inside read() on fd, without the mutex
    int readWaiters = 0;        // threads waiting for that read to end
    std::condition_variable readDone;
    unsigned purges = 0; // input purges so far
    // When a read last found the device empty (and nothing was read since).
    bool emptySeen = false;
    TimePoint emptySeenAt;
    TimePoint lastInputAt{}; // when bytes last came in
    bool inputFdSet = false; // inputFd written and not yet drained
    DWORD errors = 0;
    // XOFF sent because the input queue came within XoffLim of full (fInX); while
    // it stands, output is held unless fTXContinueOnXoff is set.
    bool xoffSent = false;
    bool haveCounts = false;
    serial_icounter_struct counts{};

    // --- events ----------------------------------------------------------------
    DWORD mask = 0;
    DWORD history = 0; // events within the mask since the last wait
    // The pending event wait's event, read without the mutex when a wait looks
    // for the port it belongs to.
    std::atomic<HANDLE> waitEvent{0};
    // A thread blocked on the pending event wait's event watches the port
    // (WatchForPortWait): the driver thread leaves the input to it.
    std::atomic<bool> waitWatched{false};
    // The thread that starts the next event wait sleeps in WaitCommActivity:
    // it watches the device itself, and events raised meanwhile wake it once,
    // unless it looks again by itself (parkLooksAgain) and they came with
    // another thread's input.
    bool parked = false;
    bool parkWoken = false; // watchFd written for it since it parked
    bool parkLooksAgain = false;
    // The thread watching for the pending event wait left the device out for a
    // full queue: room in it wakes that thread.
    bool watchWantsRoom = false;

    // --- output ----------------------------------------------------------------
    // Bytes WriteFile accepted that the device has not taken yet, in order.
    ByteQueue output;
    unsigned outputPurges = 0;  // output purges so far
    bool writingDevice = false; // a thread is inside write() on fd, without the mutex
    bool accepting = false;     // a WriteFile is taking bytes (and may release the mutex)
    int writeWaiters = 0;       // threads waiting for that write to end
    int outputWaiters = 0; // threads that write the queue out themselves as the device takes it
    bool writerPolling = false; // one of them is inside poll() (writerFd ends it)
    // The device refused bytes (EAGAIN) at the last write: the queue waits for POLLOUT.
    bool outputBlocked = false;
    // The driver thread writes the queue out by then (a burst's bytes or what a
    // write left); unset while nothing is queued.
    std::optional<TimePoint> flushAt;
    // The deadline of the driver thread's poll as it went to sleep (unset: none),
    // and whether that poll asks for POLLOUT: work it covers needs no wake-up.
    std::optional<TimePoint> driverSleepsUntil;
    bool driverAsksOutput = false;
    bool driverAwake = true;
    // For bursts of small writes: when the last WriteFile began, and whether
    // bytes came in since.
    TimePoint lastWriteAt{};
    bool inputSinceWrite = true;
    // output.size() plus what the pending write holds, for a count without the mutex.
    std::atomic<std::size_t> outputQueued{0};
    // False once the kernel's output queue was seen empty and nothing was written
    // since: it can only have stayed empty, so it need not be asked again.
    bool outputMayQueue = true;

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
    // A write the device (or the output queue) could not take at once: its
    // rest goes to the device, after the queue, as the device takes it.
    struct Write {
        OVERLAPPED* ov;
        std::vector<std::uint8_t> rest; // the bytes the device has not taken
        std::size_t offset;
        DWORD count;
        DWORD done; // bytes taken so far (by the device or the queue)
        std::optional<TimePoint> total;
        // A record without an event is waited for through GetOverlappedResult:
        // the thread waiting there writes it out itself, not the driver thread.
        bool byWaiter = false;
        // Tells this write from a later one that reuses the record while the
        // mutex is released for a write().
        std::uint64_t serial = 0;
    };
    std::uint64_t writeSerials = 0;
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
    void NoteOutput() { outputQueued.store(output.size() + WriteRemaining()); }
    // Wakes the driver thread (the mutex is held).
    void Wake()
    {
        driverAwake = true;
        WakeFd(wakeFd);
    }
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
            // What our XOFF held goes out now.
            if (!output.empty() || write) {
                if (!flushAt)
                    flushAt = Clock::now();
                Wake();
            }
        }
        if (inputStalled && input.size() < inCapacity) {
            inputStalled = false;
            Wake();
        }
        // The watcher of the pending event wait takes the next bytes now.
        if (watchWantsRoom && waitWatched && input.size() < inCapacity) {
            watchWantsRoom = false;
            WakeFd(watchFd);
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

// Whether a thread that watches the device for an event wait (or parks before
// the next one) keeps off the device in its next poll (the mutex is held).
// Just after it left bytes to a caller waiting for input, or while such a
// caller is busy taking bytes, it does: the caller takes them and completes
// the wait without waking it (it is lookingAgain), and it looks again within
// kCatchUpMs. Otherwise it watches the device while the queue has room (beside
// a caller that waits for nothing yet, too: the first bytes wake it and that
// caller alike), and is woken for events.
inline bool KeepsOffDevice(const PosixCommApi::Port& p, bool catchingUp)
{
    return catchingUp || (p.inputWatchers > 0 && Clock::now() - p.lastInputAt < kBusyInput);
}

// Locks the port's mutex; false (last error set) when h named no open port.
// The caller declares p before lock, so the port outlives the lock.
inline bool LockPort(CommApi& api, const std::shared_ptr<PosixCommApi::Port>& p,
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
inline void ResetRecordEvent(CommApi& api, const OVERLAPPED& ov)
{
    if (ov.hEvent == 0)
        return;
    const DWORD saved = api.GetLastError();
    api.ResetEvent(ov.hEvent);
    api.SetLastError(saved);
}

// A system call on the port's descriptor (call()) with the port's mutex
// released, so the port's other calls need not wait for it; the close keeps
// the descriptor open until no caller is inside one. errno goes to err.
template <class Call>
auto CallUnlocked(PosixCommApi::Port& p, std::unique_lock<std::mutex>& lock, int& err, Call call)
{
    ++p.pollers;
    lock.unlock();
    const auto rc = call();
    err = errno;
    lock.lock();
    if (--p.pollers == 0 && p.closing) // only the close waits for this
        p.changed.notify_all();
    return rc;
}

// poll() with the port's mutex released. errno of a failed poll goes to err.
inline int PollUnlocked(PosixCommApi::Port& p, std::unique_lock<std::mutex>& lock, pollfd* fds,
                        nfds_t n, int timeoutMs, int& err)
{
    return CallUnlocked(p, lock, err, [&] { return poll(fds, n, timeoutMs); });
}

} // namespace commapi
