// How operations end: completion records, failed calls, a lost device,
// GetOverlappedResult, cancel and purge, and the error and queue report.

#include "os/posix_comm_port.h"

namespace commapi {

void PosixCommApi::Complete(Port& p, OVERLAPPED* ov, DWORD status, DWORD bytes, bool forInput)
{
    // The status goes last: a thread that sees it (without the mutex) sees the count.
    ov->InternalHigh = bytes;
    std::atomic_ref<DWORD>(ov->Internal).store(status, std::memory_order_release);
    if (ov->hEvent != 0) {
        // Setting the event under the port's mutex: nobody can see the record
        // completed and reuse it before the event is set.
        const DWORD saved = GetLastError();
        if (forInput)
            SetEventForInput(ov->hEvent);
        else
            SetEvent(ov->hEvent);
        SetLastError(saved);
    }
    p.changed.notify_all();
}

// A failed overlapped call: the record holds the failure and its event is set,
// unless the record belongs to an operation still running on the port.
void PosixCommApi::FailCall(Port* p, OVERLAPPED* ov, DWORD err)
{
    if (ov && !(p && p->Holds(ov))) {
        ov->InternalHigh = 0;
        std::atomic_ref<DWORD>(ov->Internal).store(err, std::memory_order_release);
        if (ov->hEvent != 0)
            SetEvent(ov->hEvent);
    }
    SetLastError(err);
}

void PosixCommApi::MarkLost(Port& p, int err)
{
    if (p.lost || p.closing)
        return;
    p.lost = err ? err : EIO;
    if (p.read)
        CompleteRead(p, p.lost);
    if (p.write)
        CompleteWrite(p, p.lost);
    if (p.wait)
        CompleteWait(p, p.lost, 0);
    // What the device has not taken cannot go out any more.
    p.output.clear();
    p.flushAt.reset();
    p.NoteOutput();
    WakeFd(p.stopFd);
    p.changed.notify_all();
}

bool PosixCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The result of a finished operation is in its record: no port to look up.
    auto result = [&] {
        const DWORD status = std::atomic_ref<DWORD>(ov->Internal).load(std::memory_order_acquire);
        if (transferred)
            *transferred = ov->InternalHigh;
        if (status != 0) {
            SetLastError(status);
            return false;
        }
        return true;
    };
    if (std::atomic_ref<DWORD>(ov->Internal).load(std::memory_order_acquire) != ERROR_IO_PENDING)
        return result();
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (p->write && p->write->ov == ov && p->write->byWaiter) {
        if (wait) {
            WriteForWaiter(*p, lock);
        } else {
            // Nobody blocks for it after all: the driver thread writes the rest.
            p->write->byWaiter = false;
            p->Wake();
        }
    }
    if (p->Holds(ov)) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        // An event wait nobody watches is the driver thread's to serve.
        if (p->wait && p->wait->ov == ov && !p->waitWatched)
            p->Wake();
        // A close completes every operation, so this wait ends too.
        p->changed.wait(lock, [&] { return !p->Holds(ov); });
    }
    return result();
}

bool PosixCommApi::CancelIoEx(HANDLE h, OVERLAPPED* ov)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    bool any = false;
    if (p->read && (!ov || p->read->ov == ov)) {
        CompleteRead(*p, ERROR_OPERATION_ABORTED);
        any = true;
    }
    if (p->write && (!ov || p->write->ov == ov)) {
        CompleteWrite(*p, ERROR_OPERATION_ABORTED);
        any = true;
    }
    if (p->wait && (!ov || p->wait->ov == ov)) {
        CompleteWait(*p, ERROR_OPERATION_ABORTED, 0);
        any = true;
    }
    if (!any) {
        SetLastError(ENOENT);
        return false;
    }
    return true;
}

bool PosixCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if ((flags & PURGE_TXABORT) && p->write)
        CompleteWrite(*p, ERROR_OPERATION_ABORTED);
    if ((flags & PURGE_RXABORT) && p->read)
        CompleteRead(*p, ERROR_OPERATION_ABORTED);
    if (flags & PURGE_TXCLEAR) {
        // Bytes a write() has on their way are the kernel's already.
        ++p->outputPurges;
        p->output.clear();
        p->flushAt.reset();
        p->outputBlocked = false;
        if (!p->lost)
            tcflush(p->fd, TCOFLUSH);
        p->NoteOutput();
        p->changed.notify_all();
    }
    if (flags & PURGE_RXCLEAR) {
        ++p->purges;
        p->input.clear();
        if (!p->lost)
            tcflush(p->fd, TCIFLUSH);
        p->NoteRoom();
    }
    return true;
}

bool PosixCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat)
{
    return ClearCommErrorFor(h, -1, errors, stat);
}

bool PosixCommApi::ClearCommErrorFor(HANDLE h, int queue, DWORD* errors, COMSTAT* stat)
{
    const bool both = queue < 0 || stat == nullptr;
    const bool wantIn = both || queue == 0;
    const bool wantOut = both || queue == 1;
    const auto& p = FindPort(h);
    // The output count of a pty without line counters (so no error flags) is
    // what the output queue and a pending write hold, known without the mutex:
    // a send asks it for every message.
    if (queue == 1 && stat && p && p->isPty && !p->haveCounts && !p->closing && !p->lost) {
        if (errors)
            *errors = 0;
        stat->Flags = 0;
        stat->cbInQue = 0;
        stat->cbOutQue = static_cast<DWORD>(p->outputQueued.load());
        return true;
    }
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    // After a loss the bytes that came before it can still be read.
    if (p->lost && p->input.empty()) {
        SetLastError(p->lost);
        return false;
    }
    // The queue takes what the device holds right now, so a caller that polls
    // the queue sees bytes without waiting for another thread; but not while
    // a thread sits in poll() on the device for input (new bytes wake it and
    // it takes them), nor when a read found the device empty a moment ago.
    if (wantIn && !p->lost && p->input.size() < p->inCapacity && p->devicePollers == 0 &&
        !p->driverReading && !(p->emptySeen && Clock::now() - p->emptySeenAt < kStillEmpty))
        TakeInput(*p, lock);
    RaiseEvents(*p, TakeCounts(*p));
    if (errors)
        *errors = p->errors;
    p->errors = 0;
    if (stat) {
        stat->Flags = 0;
        stat->cbInQue = static_cast<DWORD>(p->input.size());
        std::size_t kernel = 0;
        // A pty's output queue always reads 0 (its bytes go straight to the master).
        if (wantOut && !p->isPty && !p->lost && p->outputMayQueue) {
            kernel = static_cast<std::size_t>(OutputQueued(p->fd));
            p->outputMayQueue = kernel > 0;
        }
        stat->cbOutQue = static_cast<DWORD>(p->output.size() + p->WriteRemaining() + kernel);
    }
    return true;
}

} // namespace commapi
