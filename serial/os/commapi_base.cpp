#include "commapi_base.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace commapi {

namespace {
thread_local DWORD tLastError = 0;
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
    events_[h] = Event{manualReset, initialState};
    return h;
}

bool CommApiBase::SetEvent(HANDLE ev)
{
    {
        std::lock_guard lock(eventsMutex_);
        auto it = events_.find(ev);
        if (it == events_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        it->second.signalled = true;
    }
    eventsChanged_.notify_all();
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
    it->second.signalled = false;
    return true;
}

DWORD CommApiBase::WaitForSingleObject(HANDLE ev, DWORD timeoutMs)
{
    return WaitForMultipleObjects(1, &ev, false, timeoutMs);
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
    for (;;) {
        std::vector<Event*> found;
        for (DWORD i = 0; i < count; ++i) {
            auto it = events_.find(evs[i]);
            if (it == events_.end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            found.push_back(&it->second);
        }
        if (waitAll) {
            bool all = true;
            for (Event* e : found)
                all = all && e->signalled;
            if (all) {
                for (Event* e : found)
                    if (!e->manualReset)
                        e->signalled = false;
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (found[i]->signalled) {
                    if (!found[i]->manualReset)
                        found[i]->signalled = false;
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (timeoutMs == INFINITE) {
            eventsChanged_.wait(lock);
        } else if (eventsChanged_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: the event may have been set right at the deadline.
            if (std::chrono::steady_clock::now() >= deadline) {
                bool any = false;
                for (DWORD i = 0; i < count; ++i) {
                    auto it = events_.find(evs[i]);
                    any = any || (it != events_.end() && it->second.signalled);
                }
                if (!any)
                    return WAIT_TIMEOUT;
            }
        }
    }
}

bool CommApiBase::CloseHandle(HANDLE h)
{
    std::lock_guard lock(eventsMutex_);
    if (events_.erase(h) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool CommApiBase::IsEvent(HANDLE h)
{
    std::lock_guard lock(eventsMutex_);
    return events_.count(h) != 0;
}

std::size_t CommApiBase::OpenEventCount()
{
    std::lock_guard lock(eventsMutex_);
    return events_.size();
}

DWORD CommApiBase::GetTickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

void CommApiBase::Sleep(DWORD ms)
{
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
