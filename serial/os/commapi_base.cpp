/*
 * Implements the device-independent half of the comm API: event objects, the per-thread last
 * error, the tick count, sleeping and the version query. Events live in one map guarded by
 * eventsMutex_. A wait checks its events through Satisfied, enters a Waiter on each unsatisfied
 * event and sleeps until a signal, close or time-out wakes it, then leaves every list and checks
 * again. Derived classes that wait in poll() use TryWaitOrEnter and LeaveWait instead, and are
 * woken through the Waiter's eventfd.
 */
#include "os/commapi_base.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace commapi {

namespace {
// Kept per thread, so a failure on one thread never overwrites the error another thread is about
// to read.
thread_local DWORD tLastError = 0;
// Ports and events share this counter; fetch_add gives each caller a distinct value, so a handle
// is never handed out twice.
std::atomic<HANDLE> gNextHandle{0x100};
} // namespace

HANDLE CommApiBase::NewHandle()
{
    return gNextHandle.fetch_add(1);
}

HANDLE CommApiBase::CreateEvent(bool manualReset, bool initialState)
{
    const HANDLE h = NewHandle();
    std::lock_guard lock(eventsMutex_);
    events_[h] = Event{manualReset, initialState, {}};
    return h;
}

bool CommApiBase::SetEvent(HANDLE ev)
{
    return Signal(ev, false);
}

bool CommApiBase::SetEventForInput(HANDLE ev)
{
    return Signal(ev, true);
}

bool CommApiBase::Signal(HANDLE ev, bool forInput)
{
    std::lock_guard lock(eventsMutex_);
    auto it = events_.find(ev);
    if (it == events_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    it->second.signalled = true;
    // With forInput, a waiter that rechecks by its own time-out is skipped; every other waiter of
    // this event is woken while the lock is still held.
    for (Waiter* w : it->second.waiters)
        if (!forInput || !w->lookingAgain.load(std::memory_order_acquire))
            w->Wake();
    return true;
}

bool CommApiBase::ResetEvent(HANDLE ev)
{
    std::lock_guard lock(eventsMutex_);
    auto it = events_.find(ev);
    if (it == events_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Clearing the flag wakes no one; waiters already asleep stay asleep.
    it->second.signalled = false;
    return true;
}

DWORD CommApiBase::WaitForSingleObject(HANDLE ev, DWORD timeoutMs)
{
    return WaitForMultipleObjects(1, &ev, false, timeoutMs);
}

void CommApiBase::Waiter::Wake()
{
    // No eventfd means a condition-variable sleeper, and each Waiter has its own condition, so
    // notify_one reaches it.
    if (fd < 0) {
        woken.notify_one();
        return;
    }
    const std::uint64_t one = 1;
    // The eventfd counter only has to become readable for the poll() to end, so the write's result
    // is ignored.
    [[maybe_unused]] ssize_t rc = ::write(fd, &one, sizeof one);
}

std::optional<DWORD> CommApiBase::Satisfied(DWORD count, const HANDLE* evs, bool waitAll,
                                            Found& found)
{
    if (count > found.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Events can be closed while a waiter sleeps: they are looked up on every pass.
    for (DWORD i = 0; i < count; ++i) {
        auto it = events_.find(evs[i]);
        if (it == events_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        found[i] = &it->second;
    }
    // All or nothing: auto-reset events are consumed only once every event is signalled, so a
    // partial match takes nothing.
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            if (!found[i]->signalled)
                return std::nullopt;
        for (DWORD i = 0; i < count; ++i)
            if (!found[i]->manualReset)
                found[i]->signalled = false;
        return WAIT_OBJECT_0;
    }
    // The lowest signalled index wins. If index 0 is clear and indices 1 and 2 are signalled, the
    // result is WAIT_OBJECT_0 + 1, and only index 1 is reset if it is auto-reset.
    for (DWORD i = 0; i < count; ++i) {
        if (found[i]->signalled) {
            if (!found[i]->manualReset)
                found[i]->signalled = false;
            return WAIT_OBJECT_0 + i;
        }
    }
    return std::nullopt;
}

DWORD CommApiBase::WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                          DWORD timeoutMs)
{
    if (count == 0 || evs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(eventsMutex_);
    Found found;
    Waiter waiter;
    for (;;) {
        if (const auto result = Satisfied(count, evs, waitAll, found))
            return *result;
        // Satisfied runs before the deadline check, so a time-out of 0 polls once: it returns the
        // result or WAIT_TIMEOUT without sleeping.
        if (timeoutMs != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        // The waiter is entered anew on each pass and removed after each wake. A spurious wake or
        // a signal that another waiter consumed just loops.
        for (DWORD i = 0; i < count; ++i)
            found[i]->waiters.push_back(&waiter);
        if (timeoutMs == INFINITE)
            waiter.woken.wait(lock);
        else
            waiter.woken.wait_until(lock, deadline);
        for (DWORD i = 0; i < count; ++i) {
            // The event may have been closed during the sleep; CloseHandle then erased it together
            // with its waiter list.
            auto it = events_.find(evs[i]);
            if (it != events_.end()) {
                auto& ws = it->second.waiters;
                ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
            }
        }
    }
}

std::optional<DWORD> CommApiBase::TryWaitOrEnter(DWORD count, const HANDLE* evs, bool waitAll,
                                                 Waiter& w, bool enter)
{
    // The check and the entry share one lock hold, so a SetEvent that comes before the caller's
    // poll() still finds the waiter and writes its eventfd.
    std::lock_guard lock(eventsMutex_);
    Found found;
    if (const auto result = Satisfied(count, evs, waitAll, found))
        return result;
    if (enter)
        for (DWORD i = 0; i < count; ++i)
            found[i]->waiters.push_back(&w);
    return std::nullopt;
}

void CommApiBase::LeaveWait(DWORD count, const HANDLE* evs, Waiter& w)
{
    std::lock_guard lock(eventsMutex_);
    for (DWORD i = 0; i < count; ++i) {
        auto it = events_.find(evs[i]);
        if (it != events_.end()) {
            auto& ws = it->second.waiters;
            ws.erase(std::remove(ws.begin(), ws.end(), &w), ws.end());
        }
    }
}

bool CommApiBase::CloseHandle(HANDLE h)
{
    std::lock_guard lock(eventsMutex_);
    auto it = events_.find(h);
    if (it == events_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Waiters of a closed event wake and report the closed handle.
    for (Waiter* w : it->second.waiters)
        w->Wake();
    events_.erase(it);
    return true;
}

std::size_t CommApiBase::OpenEventCount()
{
    std::lock_guard lock(eventsMutex_);
    return events_.size();
}

DWORD CommApiBase::GetTickCount()
{
    // A tick count needs no finer clock than the kernel's tick (a few ms, as
    // the tick count always was), and the coarse clock costs far less to read.
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
    // Truncated to 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(ms);
}

void CommApiBase::Sleep(DWORD ms)
{
    // Sleep(0) only yields the processor.
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD CommApiBase::GetLastError()
{
    return tLastError;
}

void CommApiBase::SetLastError(DWORD code)
{
    tLastError = code;
}

std::string CommApiBase::FormatMessage(DWORD code)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    // Asking for a text must not change the caller's last error.
    return text ? std::string(text) : std::string();
}

bool CommApiBase::GetVersionEx(OSVERSIONINFO& info)
{
    // This platform counts as a current NT-family system.
    if (info.dwOSVersionInfoSize != 148) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    info.dwMajorVersion = 10;
    info.dwMinorVersion = 0;
    info.dwBuildNumber = 0;
    return true;
}

} // namespace commapi
