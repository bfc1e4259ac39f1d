/*
 * An in-memory serial port for tests. It records each API call by name, can make a named call fail
 * with a chosen error, and lets a test feed input, raise line events and inspect what was written.
 * Most calls first pass through Enter, which logs the call and applies any scripted failure. All
 * state sits under mutex_, and changed_ wakes callers blocked in GetOverlappedResult or the
 * WaitComm waits. Reads and writes finish at once; only a WaitCommEvent can stay pending, held in
 * waitOv_ until RaiseEvents, SetCommMask or CloseHandle completes it.
 */
#include "testing/fake_comm.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace commapi {

// The named call keeps failing with this error until Heal; calling Fail again for the same name
// replaces the error.
void FakeCommApi::Fail(const std::string& call, DWORD error)
{
    std::lock_guard lock(mutex_);
    failing_.insert(call);
    failErrors_[call] = error;
}

void FakeCommApi::Heal(const std::string& call)
{
    std::lock_guard lock(mutex_);
    failing_.erase(call);
}

// The call is logged before the failure check, so calls that fail still show up in Calls and
// CallCount. The scripted error is set as last error after the lock is released.
bool FakeCommApi::Enter(const char* call)
{
    DWORD error = 0;
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(call);
        if (failing_.count(call) == 0)
            return true;
        error = failErrors_[call];
    }
    SetLastError(error);
    return false;
}

// Only the handle from the last successful CreateFile passes, and only while it is open. Callers
// must already hold mutex_ because port_ is read unlocked here.
bool FakeCommApi::ValidPort(HANDLE h)
{
    if (h != port_ || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// This queue size is what ClearCommError reports and what WaitCommOutputRoom tests; WriteFile
// leaves it unchanged and only a TX purge resets it.
void FakeCommApi::SetOutQueue(DWORD bytes)
{
    std::lock_guard lock(mutex_);
    outQueue_ = bytes;
}

// From now on GetTickCount returns tick_, and the WaitComm waits advance tick_ instead of
// sleeping.
void FakeCommApi::UseManualTicks(DWORD start)
{
    std::lock_guard lock(mutex_);
    manualTicks_ = true;
    tick_ = start;
}

std::vector<std::string> FakeCommApi::Calls()
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeCommApi::ClearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Counts exact name matches, failed calls included.
int FakeCommApi::CallCount(const std::string& call)
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::string FakeCommApi::Written()
{
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<DWORD> FakeCommApi::WriteSizes()
{
    std::lock_guard lock(mutex_);
    return writeSizes_;
}

DWORD FakeCommApi::CommMask()
{
    std::lock_guard lock(mutex_);
    return commMask_;
}

std::size_t FakeCommApi::InQueue()
{
    std::lock_guard lock(mutex_);
    return input_.size();
}

bool FakeCommApi::IsOpen()
{
    std::lock_guard lock(mutex_);
    return port_ != INVALID_HANDLE_VALUE;
}

// Caller holds mutex_. Internal takes the status and InternalHigh the byte count;
// GetOverlappedResult reads both back, and the notify wakes any caller blocked there.
void FakeCommApi::Complete(OVERLAPPED* ov, DWORD status, DWORD bytes)
{
    ov->Internal = status;
    ov->InternalHigh = bytes;
    // A record may come without an event (its result query waits then).
    if (ov->hEvent != 0)
        CommApiBase::SetEvent(ov->hEvent);
    changed_.notify_all();
}

// Does nothing without a pending wait. Otherwise it writes the mask through the caller's pointer
// and clears the slot so a new WaitCommEvent may be posted. Caller holds mutex_.
void FakeCommApi::CompleteWait(DWORD mask, DWORD status)
{
    if (waitOv_ == nullptr)
        return;
    *waitMask_ = mask;
    Complete(waitOv_, status, 0);
    waitOv_ = nullptr;
    waitMask_ = nullptr;
}

void FakeCommApi::RaiseEvents(DWORD events)
{
    std::lock_guard lock(mutex_);
    // Events outside the mask are dropped and the rest accumulate. With mask EV_RXCHAR, raising
    // EV_RXCHAR|EV_BREAK keeps only EV_RXCHAR. That bit either completes the pending wait or waits
    // in history_ for the next WaitCommEvent, which then returns true at once.
    history_ |= events & commMask_;
    if (history_ != 0 && waitOv_ != nullptr) {
        CompleteWait(history_, 0);
        history_ = 0;
    }
    changed_.notify_all();
}

// Line errors build up until ClearCommError reads and clears them. Framing, overrun and parity map
// to EV_ERR, break maps to EV_BREAK, and other bits raise no event. The lock is dropped first
// because RaiseEvents takes mutex_ itself.
void FakeCommApi::RaiseLineErrors(DWORD errors)
{
    {
        std::lock_guard lock(mutex_);
        lineErrors_ |= errors;
    }
    DWORD events = 0;
    if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY))
        events |= EV_ERR;
    if (errors & CE_BREAK)
        events |= EV_BREAK;
    RaiseEvents(events);
}

void FakeCommApi::Feed(const std::string& bytes)
{
    DWORD events = 0;
    {
        std::lock_guard lock(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        events = EV_RXCHAR;
        // EV_RXFLAG is added only when some fed byte equals EvtChar of the last DCB set. Feeding
        // an empty string still raises EV_RXCHAR.
        if (bytes.find(lastDcb.EvtChar) != std::string::npos)
            events |= EV_RXFLAG;
    }
    RaiseEvents(events);
}

HANDLE FakeCommApi::CreateFile(const std::string& name)
{
    if (!Enter("CreateFile"))
        return INVALID_HANDLE_VALUE;
    std::lock_guard lock(mutex_);
    // The name is kept even when the open then fails.
    lastOpenedName = name;
    if (missingDevices.count(name)) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    // Only one port may be open; a second open fails with EBUSY until CloseHandle. A new open
    // clears input, pending events and the mask, but not written_, lineErrors_ or outQueue_.
    if (port_ != INVALID_HANDLE_VALUE) {
        SetLastError(EBUSY);
        return INVALID_HANDLE_VALUE;
    }
    port_ = NewHandle();
    input_.clear();
    history_ = 0;
    commMask_ = 0;
    return port_;
}

bool FakeCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    if (!Enter("GetCommState"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    dcb = lastDcb;
    return true;
}

bool FakeCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    if (!Enter("SetCommState"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    lastDcb = dcb;
    return true;
}

bool FakeCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    if (!Enter("SetupComm"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    setupIn = inQueue;
    setupOut = outQueue;
    return true;
}

bool FakeCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    if (!Enter("PurgeComm"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    // Each flags value is logged. RX clear drops queued input and TX clear zeroes the output
    // queue.
    purges.push_back(flags);
    if (flags & PURGE_RXCLEAR)
        input_.clear();
    if (flags & PURGE_TXCLEAR)
        outQueue_ = 0;
    return true;
}

bool FakeCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t)
{
    if (!Enter("GetCommTimeouts"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    t = timeouts;
    return true;
}

bool FakeCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t)
{
    if (!Enter("SetCommTimeouts"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    timeouts = t;
    return true;
}

bool FakeCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat)
{
    if (!Enter("ClearCommError"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    // Errors are reported once: reading them resets lineErrors_ even when errors is null.
    if (errors)
        *errors = lineErrors_;
    lineErrors_ = 0;
    if (stat) {
        stat->cbInQue = static_cast<DWORD>(input_.size());
        stat->cbOutQue = outQueue_;
    }
    return true;
}

bool FakeCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    if (!Enter("SetCommMask"))
        return false;
    std::lock_guard lock(mutex_);
    if (!ValidPort(h))
        return false;
    // A new mask discards pending events and completes any outstanding wait with success and mask
    // 0.
    commMask_ = mask;
    history_ = 0;
    CompleteWait(0, 0);
    return true;
}

bool FakeCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov)
{
    // The Enter result is kept rather than returning early, so the overlapped record is still
    // completed with the error for GetOverlappedResult to report.
    const bool ok = Enter("WaitCommEvent");
    std::lock_guard lock(mutex_);
    // Resetting the event first stops a stale signal from waking the caller.
    if (ov->hEvent != 0)
        CommApiBase::ResetEvent(ov->hEvent);
    if (!ok || !ValidPort(h) || waitOv_ != nullptr) {
        const DWORD error =
            ok ? (waitOv_ ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE) : GetLastError();
        Complete(ov, error, 0);
        SetLastError(error);
        return false;
    }
    ov->Internal = ERROR_IO_PENDING;
    if (history_ != 0) {
        *mask = history_;
        history_ = 0;
        Complete(ov, 0, 0);
        return true;
    }
    waitOv_ = ov;
    waitMask_ = mask;
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool FakeCommApi::ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov)
{
    const bool ok = Enter("ReadFile");
    std::lock_guard lock(mutex_);
    if (ov->hEvent != 0)
        CommApiBase::ResetEvent(ov->hEvent);
    if (!ok || !ValidPort(h)) {
        const DWORD error = GetLastError();
        Complete(ov, error, 0);
        return false;
    }
    // The read never blocks and may return 0 bytes. With 5 bytes queued and count 3, 3 are copied
    // and 2 stay queued.
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(input_.size()));
    std::copy_n(input_.begin(), n, static_cast<unsigned char*>(buf));
    input_.erase(input_.begin(), input_.begin() + n);
    Complete(ov, 0, n);
    return true;
}

bool FakeCommApi::WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov)
{
    const bool ok = Enter("WriteFile");
    std::lock_guard lock(mutex_);
    if (ov->hEvent != 0)
        CommApiBase::ResetEvent(ov->hEvent);
    if (!ok || !ValidPort(h)) {
        const DWORD error = GetLastError();
        Complete(ov, error, 0);
        return false;
    }
    // Each call's size is logged separately, so tests can check how writes were split.
    written_.append(static_cast<const char*>(buf), count);
    writeSizes_.push_back(count);
    Complete(ov, 0, count);
    return true;
}

bool FakeCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait)
{
    if (!Enter("GetOverlappedResult"))
        return false;
    std::unique_lock lock(mutex_);
    (void)h;
    // Without wait, a pending record gives ERROR_IO_INCOMPLETE. With wait, the call blocks until
    // something completes the record, such as RaiseEvents or CloseHandle. The handle is not
    // checked.
    if (ov->Internal == ERROR_IO_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        changed_.wait(lock, [&] { return ov->Internal != ERROR_IO_PENDING; });
    }
    *transferred = ov->InternalHigh;
    if (ov->Internal != 0) {
        SetLastError(ov->Internal);
        return false;
    }
    return true;
}

bool FakeCommApi::CancelIoEx(HANDLE h, OVERLAPPED* ov)
{
    if (!Enter("CancelIoEx"))
        return false;
    (void)h;
    (void)ov;
    // Reads and writes complete at once here: nothing is ever pending.
    SetLastError(ENOENT);
    return false;
}

bool FakeCommApi::WaitCommInput(HANDLE h, DWORD timeoutMs)
{
    if (!Enter("WaitCommInput"))
        return false;
    std::unique_lock lock(mutex_);
    if (!ValidPort(h))
        return false;
    // The call returns true on a valid port whether or not data came, so callers must check the
    // queue again.
    if (manualTicks_) {
        // A wait takes its whole time-out when nothing comes, else a tick.
        tick_ += input_.empty() ? timeoutMs : 1;
        return true;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !input_.empty(); });
    return true;
}

bool FakeCommApi::WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs)
{
    if (!Enter("WaitCommOutputRoom"))
        return false;
    std::unique_lock lock(mutex_);
    if (!ValidPort(h))
        return false;
    if (manualTicks_) {
        // A queue at or above limit means there is no room, so the whole time-out is charged.
        tick_ += outQueue_ >= limit ? timeoutMs : 1;
        return true;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return outQueue_ < limit; });
    return true;
}

bool FakeCommApi::CloseHandle(HANDLE h)
{
    {
        std::lock_guard lock(mutex_);
        // Only closing the open port is logged, and it never goes through Enter, so Fail cannot
        // make it fail. A pending wait ends with ERROR_OPERATION_ABORTED.
        if (h == port_ && h != INVALID_HANDLE_VALUE) {
            calls_.emplace_back("CloseHandle");
            CompleteWait(0, ERROR_OPERATION_ABORTED);
            port_ = INVALID_HANDLE_VALUE;
            changed_.notify_all();
            return true;
        }
    }
    return CommApiBase::CloseHandle(h);
}

DWORD FakeCommApi::GetTickCount()
{
    std::lock_guard lock(mutex_);
    if (manualTicks_)
        return tick_;
    return CommApiBase::GetTickCount();
}

std::string FakeCommApi::FormatMessage(DWORD code)
{
    std::string text = CommApiBase::FormatMessage(code);
    // With formatMessageClobbers set, the last error is overwritten, so callers that read it after
    // formatting see ENOSYS.
    if (formatMessageClobbers)
        SetLastError(ENOSYS);
    return text + ".\r\n";
}

bool FakeCommApi::GetVersionEx(OSVERSIONINFO& info)
{
    if (!Enter("GetVersionEx"))
        return false;
    std::lock_guard lock(mutex_);
    // Returns whatever the test put into version.
    info = version;
    return true;
}

} // namespace commapi
