// Reads: ReadFile and its completion from the input queue, and a caller's
// wait for input (WaitCommInput).

#include "os/posix_comm_port.h"

namespace commapi {

void PosixCommApi::CompleteRead(Port& p, DWORD status)
{
    const Port::Read r = *p.read;
    p.read.reset();
    Complete(p, r.ov, status, r.done);
}

// Moves queued bytes into the pending read and completes it when satisfied.
void PosixCommApi::ServeRead(Port& p)
{
    if (!p.read)
        return;
    Port::Read& r = *p.read;
    const std::size_t n = std::min<std::size_t>(r.count - r.done, p.input.size());
    if (n > 0) {
        p.input.Take(r.buf + r.done, n);
        r.done += static_cast<DWORD>(n);
        p.NoteRoom();
    }
    if (r.done == r.count || (r.anyByte && r.done > 0)) {
        CompleteRead(p, 0);
        return;
    }
    if (n > 0 && r.interval != 0)
        r.intervalEnd = Clock::now() + milliseconds(r.interval);
}

bool PosixCommApi::ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ResetRecordEvent(*this, *ov);
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock)) {
        FailCall(nullptr, ov, ERROR_INVALID_HANDLE);
        return false;
    }
    if (p->read || (buf == nullptr && count > 0)) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost && p->input.empty()) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }

    const COMMTIMEOUTS& t = p->timeouts;
    // Windows' COMMTIMEOUTS rules: MAXDWORD/0/0 returns what is queued at once;
    // MAXDWORD/MAXDWORD/c returns as soon as a byte is in, waiting up to c for it.
    const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    const bool anyByte = t.ReadIntervalTimeout == MAXDWORD &&
                         t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    Port::Read r{ov,
                 static_cast<std::uint8_t*>(buf),
                 count,
                 0,
                 anyByte,
                 std::nullopt,
                 t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout,
                 std::nullopt};
    if (anyByte)
        r.total = DeadlineAfter(t.ReadTotalTimeoutConstant);
    else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
        r.total = DeadlineAfter(std::uint64_t(t.ReadTotalTimeoutMultiplier) * count +
                                t.ReadTotalTimeoutConstant);

    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    p->read = r;
    ServeRead(*p);
    if (!p->read)
        return true;
    // Nothing more comes after a loss: the read ends with what was queued.
    if (atOnce || p->lost) {
        CompleteRead(*p, 0);
        return true;
    }
    p->Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool PosixCommApi::WaitCommInput(HANDLE h, DWORD timeoutMs)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    // The caller watches the device itself and takes new bytes without waiting
    // for another thread to be scheduled and to pass them on. A thread that
    // watches the device for an event wait leaves them to it (and learns of
    // the events they raise without a wake-up of its own). Bytes already there
    // end the poll at once. A wake-up that brought nothing (the bytes were
    // taken and read at once, or all dropped) hands over to the driver
    // thread's signal, so the wait never turns into a loop.
    bool watchDevice = true;
    for (;;) {
        if (p->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (!p->input.empty())
            return true;
        if (p->lost) {
            SetLastError(p->lost);
            return false;
        }
        if (timed && Clock::now() >= deadline)
            return true;
        if (watchDevice) {
            pollfd fds[3] = {{p->fd, POLLIN, 0}, {p->stopFd, POLLIN, 0}, {p->inputFd, POLLIN, 0}};
            int pollErr = 0;
            ++p->inputWatchers;
            ++p->devicePollers;
            const int rc = PollUnlocked(*p, lock, fds, 3, timed ? MsUntil(deadline) : -1, pollErr);
            --p->devicePollers;
            --p->inputWatchers;
            if (p->inputFdSet && p->inputWatchers == 0) {
                DrainFd(p->inputFd);
                p->inputFdSet = false;
            }
            if (rc < 0 && pollErr != EINTR && pollErr != ENOMEM) {
                SetLastError(pollErr);
                return false;
            }
            if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !p->closing &&
                !p->lost && p->input.empty()) {
                TakeInput(*p, lock);
                if (p->input.empty() && !p->lost)
                    watchDevice = false;
            } else if ((fds[2].revents & POLLIN) && p->inputFdSet && p->input.empty()) {
                // Another thread took bytes and they are gone again; inputFd stays
                // set while other callers wait, so polling it again would not block.
                watchDevice = false;
            }
            continue;
        }
        // The driver thread watches the device for us and signals `changed` when
        // it has taken input, lost the device or is closing.
        if (p->inputFallbacks++ == 0)
            p->Wake();
        if (timed)
            p->changed.wait_until(lock, deadline);
        else
            p->changed.wait(lock);
        --p->inputFallbacks;
    }
}

} // namespace commapi
