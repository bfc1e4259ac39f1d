// Comm events and event waits: the mask, WaitCommEvent, raising events, and
// the threads that watch the device for a pending or the next event wait.

#include "os/posix_comm_port.h"

#include <shared_mutex>

namespace commapi {

void PosixCommApi::CompleteWait(Port& p, DWORD status, DWORD events, bool forInput)
{
    const Port::Wait w = *p.wait;
    p.wait.reset();
    p.waitEvent = 0;
    if (w.mask)
        *w.mask = events;
    Complete(p, w.ov, status, 0, forInput);
}

void PosixCommApi::RaiseEvents(Port& p, DWORD events, bool forInput)
{
    events &= p.mask;
    if (events == 0)
        return;
    if (p.wait) {
        CompleteWait(p, 0, events, forInput);
        return;
    }
    p.history |= events;
    // A parked thread that looks again by itself finds events that came with
    // another thread's input then.
    if (p.parked && !p.parkWoken && !(forInput && p.parkLooksAgain)) {
        p.parkWoken = true;
        WakeFd(p.watchFd);
    }
}

bool PosixCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    p->mask = mask;
    if (p->wait)
        CompleteWait(*p, 0, 0);
    p->history = 0;
    return true;
}

bool PosixCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov)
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
    if (p->wait || p->mask == 0) {
        FailCall(p.get(), ov, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (p->lost) {
        FailCall(p.get(), ov, p->lost);
        return false;
    }
    ov->InternalHigh = 0;
    std::atomic_ref<DWORD>(ov->Internal).store(ERROR_IO_PENDING, std::memory_order_relaxed);
    p->wait = Port::Wait{ov, mask};
    p->waitEvent = ov->hEvent;
    if (p->history) {
        const DWORD events = p->history;
        p->history = 0;
        CompleteWait(*p, 0, events);
        return true;
    }
    SetLastError(ERROR_IO_PENDING);
    return false;
}

std::shared_ptr<PosixCommApi::Port> PosixCommApi::PortWaitingOn(DWORD count, const HANDLE* evs)
{
    std::shared_lock lock(portsMutex_);
    for (const auto& [h, p] : ports_) {
        const HANDLE ev = p->waitEvent.load();
        if (ev != 0 && std::find(evs, evs + count, ev) != evs + count)
            return p;
    }
    return nullptr;
}

DWORD PosixCommApi::WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                           DWORD timeoutMs)
{
    if (count == 0 || evs == nullptr || waitAll)
        return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, timeoutMs);
    const auto p = PortWaitingOn(count, evs);
    if (!p)
        return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, timeoutMs);
    const TimePoint start = Clock::now();
    if (const auto result = WatchForPortWait(*p, count, evs, timeoutMs))
        return *result;
    // The wait ended or the port went away while we watched: its event says the rest.
    DWORD left = timeoutMs;
    if (timeoutMs != INFINITE) {
        const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        left = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
    }
    return CommApiBase::WaitForMultipleObjects(count, evs, waitAll, left);
}

std::optional<DWORD> PosixCommApi::WatchForPortWait(Port& p, DWORD count, const HANDLE* evs,
                                                    DWORD timeoutMs)
{
    const bool timed = timeoutMs != INFINITE;
    const TimePoint deadline = Clock::now() + milliseconds(timed ? timeoutMs : 0);
    std::unique_lock lock(p.m);
    // One watcher per port; another thread waiting for the same event sleeps
    // in the plain wait and is woken with the event.
    if (p.closing || p.waitWatched)
        return std::nullopt;
    p.waitWatched = true;
    // Counted as a poller: the close keeps watchFd open until we are gone.
    ++p.pollers;
    const HANDLE ours = p.waitEvent.load();
    Waiter waiter;
    waiter.fd = p.watchFd;
    // Woken by bytes that another thread takes (a caller waiting for input has
    // them, or a read is under way): that thread completes the wait, and this
    // one looks again within kCatchUpMs without being woken for it.
    bool catchingUp = false;
    std::optional<DWORD> result;
    for (;;) {
        const bool watch = p.wait && !p.lost && !p.closing;
        const bool keepOff = KeepsOffDevice(p, catchingUp);
        const bool askInput = watch && !keepOff && p.input.size() < p.inCapacity;
        int pollMs = timed ? MsUntil(deadline) : -1;
        if (keepOff && (pollMs < 0 || kCatchUpMs < pollMs))
            pollMs = kCatchUpMs;
        waiter.lookingAgain.store(keepOff, std::memory_order_release);
        p.watchWantsRoom = watch && !catchingUp && p.input.size() >= p.inCapacity;
        if (askInput)
            ++p.devicePollers;
        lock.unlock();
        result = TryWaitOrEnter(count, evs, false, waiter);
        if (result || !watch || (timed && Clock::now() >= deadline)) {
            if (askInput)
                --p.devicePollers;
            if (!result)
                LeaveWait(count, evs, waiter);
            if (!result && watch)
                result = WAIT_TIMEOUT;
            lock.lock();
            break;
        }
        // SetEvent of one of the events writes watchFd; a close writes stopFd.
        // A device left out is not in the set at all: a hang-up would still
        // end the poll at once.
        pollfd fds[3] = {
            {askInput ? p.fd : -1, POLLIN, 0}, {p.watchFd, POLLIN, 0}, {p.stopFd, POLLIN, 0}};
        const int rc = poll(fds, 3, pollMs);
        const int pollErr = errno;
        if (askInput)
            --p.devicePollers;
        LeaveWait(count, evs, waiter);
        if (fds[1].revents & POLLIN)
            DrainFd(p.watchFd);
        // Woken because another thread completed the wait: we leave without
        // the port's mutex, which that thread may still hold.
        if (fds[0].revents == 0 && ours != 0) {
            const auto done = TryWaitOrEnter(count, evs, false, waiter, false);
            if (done && *done < WAIT_OBJECT_0 + count && evs[*done - WAIT_OBJECT_0] == ours) {
                // watchWantsRoom may stay set: a stray wake-up of the next watcher at most.
                p.waitWatched = false;
                if (p.pollers.fetch_sub(1) == 1 && p.closing) {
                    std::lock_guard closeLock(p.m);
                    p.changed.notify_all();
                }
                return done;
            }
            if (done) {
                lock.lock();
                result = done;
                break;
            }
        }
        lock.lock();
        if (rc < 0 && pollErr != EINTR && pollErr != ENOMEM) {
            // The port cannot be watched: the driver thread takes over below.
            break;
        }
        const short re = fds[0].revents;
        catchingUp = false;
        if (!p.closing && !p.lost && (re & (POLLIN | POLLHUP | POLLERR))) {
            if (p.inputWatchers > 0 || p.readingDevice)
                catchingUp = true;
            else
                TakeInput(p, lock);
        }
        if (!p.closing && !p.lost && !catchingUp && (re & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
    }
    p.waitWatched = false;
    p.watchWantsRoom = false;
    if (--p.pollers == 0 && p.closing) // only the close waits for this
        p.changed.notify_all();
    // A wait that is still pending as we leave (a time-out, another event) is
    // the driver thread's to serve again.
    if (p.wait && !p.closing)
        p.Wake();
    return result;
}

void PosixCommApi::WaitCommActivity(HANDLE h, DWORD count, const HANDLE* evs)
{
    // A copy: the port must outlive the poll, whatever this thread looks up meanwhile.
    const std::shared_ptr<Port> p = FindPort(h);
    if (!p)
        return;
    std::unique_lock lock(p->m);
    // Anything the next wait would find at once, another thread watching for
    // the port, or a full queue (the kernel keeps the bytes then, and the next
    // wait's watcher waits for the room a read makes): back at once.
    if (p->closing || p->lost || p->history != 0 || p->wait || p->waitWatched || p->parked ||
        p->input.size() >= p->inCapacity)
        return;
    Waiter waiter;
    waiter.fd = p->watchFd;
    if (count > 0 && evs && TryWaitOrEnter(count, evs, false, waiter))
        return; // signalled already
    p->parked = true;
    p->parkWoken = false;
    // As the watcher of a wait does: bytes a caller waiting for input takes are
    // its own, and this thread then looks again soon; bytes nobody waits for
    // it takes itself, so the next wait finds their events at once.
    bool catchingUp = false;
    for (;;) {
        const bool keepOff = KeepsOffDevice(*p, catchingUp);
        const bool askInput = !keepOff && p->input.size() < p->inCapacity;
        const int pollMs = keepOff ? kCatchUpMs : -1;
        p->parkLooksAgain = keepOff;
        pollfd fds[3] = {
            {askInput ? p->fd : -1, POLLIN, 0}, {p->watchFd, POLLIN, 0}, {p->stopFd, POLLIN, 0}};
        int err = 0;
        if (askInput)
            ++p->devicePollers;
        const int rc = PollUnlocked(*p, lock, fds, 3, pollMs, err);
        if (askInput)
            --p->devicePollers;
        if (p->parkWoken || (fds[1].revents & POLLIN)) {
            DrainFd(p->watchFd);
            break;
        }
        if (rc < 0 || (fds[2].revents & POLLIN) || p->closing || p->lost || p->history != 0 ||
            p->input.size() >= p->inCapacity)
            break;
        catchingUp = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (p->inputWatchers > 0 || p->readingDevice) {
                catchingUp = true;
                continue;
            }
            p->parked = false; // its own input wakes nobody
            TakeInput(*p, lock);
            break;
        }
        if (fds[0].revents & POLLNVAL)
            break;
    }
    p->parked = false;
    p->parkLooksAgain = false;
    lock.unlock();
    if (count > 0 && evs)
        LeaveWait(count, evs, waiter);
}

} // namespace commapi
