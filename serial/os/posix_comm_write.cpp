// Writes: WriteFile, the rest of a pending write written by the driver thread
// or by its waiter, and a caller's wait for output room.

#include "os/posix_comm_port.h"

namespace commapi {

void PosixCommApi::CompleteWrite(Port& p, DWORD status)
{
    const bool all = p.write->done == p.write->count && p.write->count > 0;
    OVERLAPPED* ov = p.write->ov;
    const DWORD done = p.write->done;
    p.write.reset();
    p.writing = false;
    // A cancel, a purge or a time-out from another thread ends the waiter's poll.
    if (p.writerPolling)
        WakeFd(p.writerFd);
    Complete(p, ov, status, done);
    if (status == 0 && all)
        RaiseEvents(p, EV_TXEMPTY);
}

void PosixCommApi::WritePending(Port& p)
{
    Port::Write& w = *p.write;
    while (w.offset < w.rest.size()) {
        p.outputMayQueue = true;
        const ssize_t n = ::write(p.fd, w.rest.data() + w.offset, w.rest.size() - w.offset);
        if (n > 0) {
            w.offset += static_cast<std::size_t>(n);
            w.done += static_cast<DWORD>(n);
            p.changed.notify_all();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EIO || errno == ENXIO)) {
            MarkLost(p, errno);
            break;
        } else if (n < 0 && errno != EAGAIN) {
            CompleteWrite(p, errno);
            break;
        } else {
            break;
        }
    }
    if (p.write && p.write->offset == p.write->rest.size())
        CompleteWrite(p, 0);
}

void PosixCommApi::WriteForWaiter(Port& p, std::unique_lock<std::mutex>& lock, OVERLAPPED* ov)
{
    auto mine = [&] { return p.write && p.write->ov == ov; };
    while (mine()) {
        const std::optional<TimePoint> total = p.write->total;
        if (total && Clock::now() >= *total) {
            CompleteWrite(p, 0);
            break;
        }
        // A close or a loss completes the write; output held by our XOFF waits
        // for the XON that a read from the queue sends.
        if (p.closing || p.lost || p.OutputHeld()) {
            if (total)
                p.changed.wait_until(lock, *total);
            else
                p.changed.wait(lock);
            continue;
        }
        WritePending(p);
        if (!mine())
            break;
        pollfd fds[3] = {{p.fd, POLLOUT, 0}, {p.stopFd, POLLIN, 0}, {p.writerFd, POLLIN, 0}};
        int err = 0;
        p.writerPolling = true;
        const int rc = PollUnlocked(p, lock, fds, 3, total ? MsUntil(*total) : -1, err);
        p.writerPolling = false;
        if (fds[2].revents & POLLIN)
            DrainFd(p.writerFd);
        if (rc < 0 && err != EINTR && err != ENOMEM) {
            // The device cannot be watched here: the driver thread writes the rest.
            if (mine()) {
                p.write->byWaiter = false;
                p.Wake();
                p.changed.wait(lock, [&] { return !mine(); });
            }
            break;
        }
        if (!p.closing && !p.lost && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
    }
}

bool PosixCommApi::WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov)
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
    // Another thread's write to the device goes first, as if it held the mutex.
    if (p->writingDevice) {
        ++p->writeWaiters;
        p->changed.wait(lock, [&] { return !p->writingDevice; });
        --p->writeWaiters;
        if (p->closing) {
            FailCall(p.get(), ov, ERROR_INVALID_HANDLE);
            return false;
        }
    }
    if (p->write || (buf == nullptr && count > 0)) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }

    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    DWORD done = 0;
    while (done < count && !p->OutputHeld() && !p->closing) {
        p->outputMayQueue = true;
        // write() runs without the mutex (on a pty it takes as long as a wake-up
        // of another thread), so the port's other calls need not wait for it;
        // the close keeps the descriptor open until it is done.
        p->writingDevice = true;
        ++p->pollers;
        lock.unlock();
        ssize_t n;
        do
            n = ::write(p->fd, bytes + done, count - done);
        while (n < 0 && errno == EINTR);
        const int err = errno;
        lock.lock();
        p->writingDevice = false;
        if (p->writeWaiters > 0)
            p->changed.notify_all();
        if (--p->pollers == 0 && p->closing) // only the close waits for this
            p->changed.notify_all();
        if (n > 0) {
            done += static_cast<DWORD>(n);
        } else if (n < 0 && err != EAGAIN) {
            if (err == EIO || err == ENXIO)
                MarkLost(*p, err);
            FailCall(p.get(), ov, err);
            return false;
        } else {
            break;
        }
    }
    // A close that came during the write ends what it left.
    if (p->closing && done < count) {
        FailCall(p.get(), ov, ERROR_OPERATION_ABORTED);
        return false;
    }
    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    if (done == count) {
        // All taken at once: complete, with nothing to keep and nobody waiting yet.
        ov->InternalHigh = done;
        std::atomic_ref<DWORD>(ov->Internal).store(0, std::memory_order_release);
        if (ov->hEvent != 0) {
            const DWORD saved = GetLastError();
            SetEvent(ov->hEvent);
            SetLastError(saved);
        }
        if (count > 0)
            RaiseEvents(*p, EV_TXEMPTY);
        return true;
    }
    const COMMTIMEOUTS& t = p->timeouts;
    p->writing = true;
    p->write = Port::Write{
        ov, std::vector<std::uint8_t>(bytes + done, bytes + count), 0, count, done, std::nullopt};
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)
        p->write->total = DeadlineAfter(std::uint64_t(t.WriteTotalTimeoutMultiplier) * count +
                                        t.WriteTotalTimeoutConstant);
    p->write->byWaiter = ov->hEvent == 0;
    if (!p->write->byWaiter)
        p->Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool PosixCommApi::WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (limit == 0) { // fewer than 0 bytes can never be queued
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    for (;;) {
        if (p->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (p->lost) {
            SetLastError(p->lost);
            return false;
        }
        if (p->OutputHeld()) {
            // Held until our XON goes out, which a read from the queue brings.
            if (!timed) {
                p->changed.wait(lock);
            } else if (p->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                return true;
            }
            continue;
        }
        const std::size_t pending = p->WriteRemaining();
        // A write left for a waiter that waits here instead: the driver thread feeds it.
        if (pending > 0 && p->write->byWaiter) {
            p->write->byWaiter = false;
            p->Wake();
        }
        const std::size_t queued = pending + (p->isPty ? 0 : OutputQueued(p->fd));
        // While a write is pending the driver thread feeds the device, so room
        // in the queue is all there is to wait for.
        if (queued < limit && pending > 0)
            return true;
        if (queued < limit) {
            // Room in the queues; now wait for the device to take bytes.
            pollfd fds[2] = {{p->fd, POLLOUT, 0}, {p->stopFd, POLLIN, 0}};
            int pollErr = 0;
            const int rc = PollUnlocked(*p, lock, fds, 2, timed ? MsUntil(deadline) : -1, pollErr);
            if (p->closing)
                continue;
            if (rc < 0 && pollErr != EINTR) {
                SetLastError(pollErr);
                return false;
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                MarkLost(*p, EIO);
                continue;
            }
            if ((fds[0].revents & POLLOUT) || rc == 0)
                return true;
        } else {
            // The kernel gives no signal as its queue drains: sleep about the
            // time the excess takes on the wire. Progress of a pending write,
            // a loss or a close end the sleep early.
            TimePoint until = Clock::now() + WireTime(queued - limit + 1, p->dcb);
            if (timed && deadline < until)
                until = deadline;
            // A pty may free room without waking its pollers: after a sleep
            // with no progress, let the driver thread look at the device again.
            if (p->changed.wait_until(lock, until) == std::cv_status::timeout && p->write)
                p->Wake();
            if (timed && Clock::now() >= deadline && !p->closing && !p->lost)
                return true;
        }
    }
}

} // namespace commapi
