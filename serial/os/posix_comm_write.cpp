// Writes: WriteFile, the output queue and who writes it out (the writer
// itself, a thread that waits on it, the driver thread), and a caller's wait
// for output room.
//
// WriteFile hands the device what it takes at once (one write() for a message
// the device has room for). Only a burst of small writes is queued instead:
// those join the output queue without a system call and go out together. What
// the device refuses stays pending, as the write's own rest, and goes out (after
// the queue) as the device takes it; while the device refuses bytes, nothing
// more joins the queue. The queue and a pending write are written out by a
// WriteFile that needs room, by a thread waiting for room or for its pending
// write, and otherwise by the driver thread, which is asked to once (ArmFlush)
// and then covers them until they are out.

#include "os/posix_comm_port.h"

#include <cstring>

namespace commapi {

void PosixCommApi::CompleteWrite(Port& p, DWORD status)
{
    OVERLAPPED* ov = p.write->ov;
    const DWORD done = p.write->done;
    p.write.reset();
    p.NoteOutput();
    // A cancel, a purge or a time-out from another thread ends the waiter's poll.
    if (p.writerPolling)
        WakeFd(p.writerFd);
    Complete(p, ov, status, done);
}

namespace {

// One write() to the device without the port's mutex (on a pty it takes as
// long as a wake-up of another thread); writingDevice keeps other writers out
// meanwhile. errno of a failure goes to err.
ssize_t WriteUnlocked(PosixCommApi::Port& p, std::unique_lock<std::mutex>& lock, const void* buf,
                      std::size_t n, int& err)
{
    p.outputMayQueue = true;
    p.writingDevice = true;
    const ssize_t took = CallUnlocked(p, lock, err, [&] {
        ssize_t k;
        do
            k = ::write(p.fd, buf, n);
        while (k < 0 && errno == EINTR);
        return k;
    });
    p.writingDevice = false;
    if (p.writeWaiters > 0)
        p.changed.notify_all();
    return took;
}

} // namespace

bool PosixCommApi::FlushOutput(Port& p, std::unique_lock<std::mutex>& lock)
{
    std::uint8_t buf[kFlushChunk];
    bool wrote = false;
    for (;;) {
        // A device that refused bytes is written to again once it reports room.
        if (p.closing || p.lost || p.OutputHeld() || p.outputBlocked)
            return false;
        // The queue first, then the rest of a pending write.
        const bool fromQueue = !p.output.empty();
        if (!fromQueue && p.WriteRemaining() == 0)
            break;
        // One thread writes at a time, so the bytes go out in their order.
        if (p.writingDevice) {
            ++p.writeWaiters;
            p.changed.wait(lock, [&] { return !p.writingDevice || p.closing; });
            --p.writeWaiters;
            continue;
        }
        std::size_t n;
        std::uint64_t pending = 0;
        if (fromQueue) {
            n = p.output.Peek(buf, sizeof buf);
        } else {
            n = std::min(sizeof buf, p.WriteRemaining());
            std::memcpy(buf, p.write->rest.data() + p.write->offset, n);
            pending = p.write->serial;
        }
        const unsigned purges = p.outputPurges;
        int err = 0;
        const ssize_t took = WriteUnlocked(p, lock, buf, n, err);
        if (took > 0) {
            const auto k = static_cast<std::size_t>(took);
            // A purge, cancel or time-out meanwhile: those bytes were the kernel's already.
            if (fromQueue && p.outputPurges == purges) {
                p.output.Drop(k);
            } else if (!fromQueue && p.write && p.write->serial == pending) {
                p.write->offset += k;
                p.write->done += static_cast<DWORD>(k);
                if (p.WriteRemaining() == 0)
                    CompleteWrite(p, 0);
            }
            // Fewer taken than offered: the device is full for now.
            p.outputBlocked = k < n;
            wrote = true;
            p.NoteOutput();
            p.changed.notify_all();
            continue;
        }
        if (took < 0 && (err == EIO || err == ENXIO)) {
            MarkLost(p, err);
            return false;
        }
        if (took < 0 && err != EAGAIN) {
            // Another failure ends the pending write with it. Bytes the queue
            // accepted cannot be handed back: a device that refuses them so
            // counts as gone (waiting for POLLOUT would only repeat the error).
            if (fromQueue)
                MarkLost(p, err);
            else if (p.write && p.write->serial == pending)
                CompleteWrite(p, static_cast<DWORD>(err));
            return false;
        }
        p.outputBlocked = true;
        return false;
    }
    p.flushAt.reset();
    p.outputBlocked = false;
    if (wrote)
        RaiseEvents(p, EV_TXEMPTY);
    return true;
}

void PosixCommApi::ArmFlush(Port& p, TimePoint at)
{
    if (!p.flushAt || at < *p.flushAt)
        p.flushAt = at;
    // Asleep in a poll that ends before then (or that asks for POLLOUT where the
    // device refused bytes), the driver thread finds the work by itself.
    if (p.driverAwake)
        return;
    if (p.outputBlocked ? p.driverAsksOutput
                        : (p.driverSleepsUntil && *p.driverSleepsUntil <= *p.flushAt))
        return;
    p.Wake();
}

bool PosixCommApi::WriteOutWhile(Port& p, std::unique_lock<std::mutex>& lock,
                                 const std::function<bool()>& done,
                                 std::optional<TimePoint> deadline)
{
    ++p.outputWaiters;
    // The last to leave hands what is still to go out to the driver thread.
    struct Leave {
        PosixCommApi& api;
        Port& p;
        ~Leave()
        {
            if (--p.outputWaiters == 0 && !p.closing && !p.lost &&
                (!p.output.empty() || (p.write && !p.write->byWaiter)))
                api.ArmFlush(p, Clock::now() + kFlushDelay);
        }
    } leave{*this, p};
    while (!done()) {
        if (deadline && Clock::now() >= *deadline)
            return true;
        // A close or a loss ends every write; output held by our XOFF waits
        // for the XON that a read from the queue sends.
        if (p.closing || p.lost || p.OutputHeld()) {
            if (deadline)
                p.changed.wait_until(lock, *deadline);
            else
                p.changed.wait(lock);
            continue;
        }
        if (FlushOutput(p, lock) || done())
            continue;
        if (p.closing || p.lost || p.OutputHeld() || !p.outputBlocked)
            continue;
        pollfd fds[3] = {{p.fd, POLLOUT, 0}, {p.stopFd, POLLIN, 0}, {p.writerFd, POLLIN, 0}};
        int err = 0;
        p.writerPolling = true;
        const int rc = PollUnlocked(p, lock, fds, 3, deadline ? MsUntil(*deadline) : -1, err);
        p.writerPolling = false;
        if (fds[2].revents & POLLIN)
            DrainFd(p.writerFd);
        if (rc < 0 && err != EINTR && err != ENOMEM)
            return false;
        if (!p.closing && !p.lost && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
        else if (fds[0].revents & POLLOUT)
            p.outputBlocked = false;
    }
    return true;
}

void PosixCommApi::WriteForWaiter(Port& p, std::unique_lock<std::mutex>& lock)
{
    // Told by its serial number: another write may reuse the record once this
    // one has ended while the mutex was released.
    const std::uint64_t serial = p.write->serial;
    auto mine = [&] { return p.write && p.write->serial == serial; };
    const std::optional<TimePoint> total = p.write->total;
    const bool ok = WriteOutWhile(
        p, lock, [&] { return !mine(); }, total);
    if (mine()) {
        if (ok) { // its time is up
            CompleteWrite(p, 0);
        } else {
            // The device cannot be watched here: the driver thread writes the rest.
            p.write->byWaiter = false;
            p.Wake();
            p.changed.wait(lock, [&] { return !mine(); });
        }
    }
    // What the write left in the queue is the driver thread's now.
    if (!p.output.empty())
        ArmFlush(p, Clock::now() + kFlushDelay);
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
    // Another thread's WriteFile goes first, as if it held the mutex (it
    // releases it to write to the device): its bytes are queued before these.
    if (p->accepting) {
        ++p->writeWaiters;
        p->changed.wait(lock, [&] { return !p->accepting; });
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

    p->accepting = true;
    struct Accepted {
        Port& p;
        ~Accepted()
        {
            p.accepting = false;
            if (p.writeWaiters > 0)
                p.changed.notify_all();
        }
    } accepted{*p};
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    const TimePoint now = Clock::now();
    const bool burst = count <= std::min(kMergeMax, p->outCapacity / 2) && !p->inputSinceWrite &&
                       now - p->lastWriteAt < kBurstGap;
    DWORD done = 0;
    // Straight to the device when nothing is queued before these bytes.
    while (!burst && done < count && p->output.empty() && !p->writingDevice && !p->OutputHeld() &&
           !p->closing) {
        int err = 0;
        const ssize_t n = WriteUnlocked(*p, lock, bytes + done, count - done, err);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            // Fewer taken than offered: the device is full for now, and asking
            // again at once would only be refused.
            p->outputBlocked = done < count;
            if (done < count)
                break;
        } else if (n < 0 && err != EAGAIN) {
            if (err == EIO || err == ENXIO)
                MarkLost(*p, err);
            FailCall(p.get(), ov, err);
            return false;
        } else {
            p->outputBlocked = true;
            break;
        }
    }
    // A burst's bytes, and bytes behind a burst's, join the queue (a full one
    // is first written out as far as the device takes it); not while the
    // device refuses bytes or our XOFF holds output: the write then waits.
    if (done < count && (burst || !p->output.empty()) && !p->OutputHeld()) {
        if (p->output.size() + (count - done) > p->outCapacity && !p->output.empty())
            FlushOutput(*p, lock);
        if (!p->outputBlocked && !p->closing && !p->lost) {
            const std::size_t room =
                p->output.size() < p->outCapacity ? p->outCapacity - p->output.size() : 0;
            const std::size_t n = std::min<std::size_t>(room, count - done);
            p->output.Append(bytes + done, n);
            done += static_cast<DWORD>(n);
        }
    }
    // A close that came during a write to the device ends what it left.
    if (p->closing && done < count) {
        FailCall(p.get(), ov, ERROR_OPERATION_ABORTED);
        return false;
    }
    if (p->lost) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }
    p->lastWriteAt = now;
    p->inputSinceWrite = false;
    // The driver thread writes the burst out a moment later, unless the writer
    // (or a thread waiting for room) has done so by then.
    if (!p->output.empty() && !p->flushAt)
        ArmFlush(*p, now + kFlushDelay);
    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    if (done == count) {
        // All accepted at once: complete, with nothing to keep and nobody waiting yet.
        p->NoteOutput();
        ov->InternalHigh = done;
        std::atomic_ref<DWORD>(ov->Internal).store(0, std::memory_order_release);
        if (ov->hEvent != 0) {
            const DWORD saved = GetLastError();
            SetEvent(ov->hEvent);
            SetLastError(saved);
        }
        if (count > 0 && p->output.empty())
            RaiseEvents(*p, EV_TXEMPTY);
        return true;
    }
    const COMMTIMEOUTS& t = p->timeouts;
    p->write = Port::Write{
        ov, std::vector<std::uint8_t>(bytes + done, bytes + count), 0, count, done, std::nullopt};
    p->write->serial = ++p->writeSerials;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)
        p->write->total = DeadlineAfter(std::uint64_t(t.WriteTotalTimeoutMultiplier) * count +
                                        t.WriteTotalTimeoutConstant);
    p->write->byWaiter = ov->hEvent == 0;
    p->NoteOutput();
    // A write with an event is fed by the driver thread (and its time-out kept there).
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
    const std::optional<TimePoint> deadline =
        timed ? std::optional<TimePoint>(Clock::now() + milliseconds(timeoutMs)) : std::nullopt;
    auto failed = [&]() -> bool {
        SetLastError(p->closing ? ERROR_INVALID_HANDLE : static_cast<DWORD>(p->lost));
        return false;
    };
    for (;;) {
        if (p->closing || p->lost)
            return failed();
        // Our own queue first: this thread writes it out as the device takes it.
        const bool ours = WriteOutWhile(
            *p, lock,
            [&] { return p->closing || p->lost || p->output.size() + p->WriteRemaining() < limit; },
            deadline);
        if (p->closing || p->lost)
            return failed();
        if (!ours) {
            // Our poll failed: leave the queue to the driver thread, then look again.
            p->Wake();
            if (!timed)
                p->changed.wait(lock);
            else if (p->changed.wait_until(lock, *deadline) == std::cv_status::timeout)
                return true;
            continue;
        }
        if (timed && Clock::now() >= *deadline)
            return true;
        // What is left in our queue (under the limit) is the driver thread's.
        if (!p->output.empty())
            ArmFlush(*p, Clock::now() + kFlushDelay);
        const std::size_t pending = p->output.size() + p->WriteRemaining();
        const std::size_t kernel = p->isPty ? 0 : static_cast<std::size_t>(OutputQueued(p->fd));
        // While bytes are queued here the driver thread feeds the device, so room
        // is all there is to wait for.
        if (pending + kernel < limit && pending > 0)
            return true;
        if (pending + kernel < limit) {
            // Room in the queues; now wait for the device to take bytes.
            pollfd fds[2] = {{p->fd, POLLOUT, 0}, {p->stopFd, POLLIN, 0}};
            int pollErr = 0;
            const int rc = PollUnlocked(*p, lock, fds, 2, timed ? MsUntil(*deadline) : -1, pollErr);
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
            if (fds[0].revents & POLLOUT)
                p->outputBlocked = false;
            if ((fds[0].revents & POLLOUT) || rc == 0)
                return true;
        } else {
            // The kernel gives no signal as its queue drains: sleep about the
            // time the excess takes on the wire. A loss or a close ends the
            // sleep early.
            TimePoint until = Clock::now() + WireTime(pending + kernel - limit + 1, p->dcb);
            if (timed && *deadline < until)
                until = *deadline;
            p->changed.wait_until(lock, until);
            if (timed && Clock::now() >= *deadline && !p->closing && !p->lost)
                return true;
        }
    }
}

} // namespace commapi
