#pragma once
// The parts of the comm API that do not touch a device: event objects, the
// per-thread last error, the tick count and the version query. Both backends
// derive from it.

#include "os/commapi.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace commapi {

class CommApiBase : public CommApi {
public:
    HANDLE CreateEvent(bool manualReset, bool initialState) override;
    bool SetEvent(HANDLE ev) override;
    bool ResetEvent(HANDLE ev) override;
    DWORD WaitForSingleObject(HANDLE ev, DWORD timeoutMs) override;
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                 DWORD timeoutMs) override;
    // Closes an event; derived classes close their ports and call this for the rest.
    bool CloseHandle(HANDLE h) override;

    DWORD GetTickCount() override;
    void Sleep(DWORD ms) override;
    DWORD GetLastError() override;
    void SetLastError(DWORD code) override;
    std::string FormatMessage(DWORD code) override;
    bool GetVersionEx(OSVERSIONINFO& info) override;

    // Handles of ports and events come from one counter, so they never collide.
    static HANDLE NewHandle();

    // Number of open event objects (tests check that nothing leaks).
    std::size_t OpenEventCount();

protected:
    // A thread blocked in a wait; SetEvent wakes only the waiters of its event.
    // One that sleeps in poll() rather than on the condition gives an eventfd,
    // which SetEvent and CloseHandle then write. One whose poll() is timed and
    // watches the device may be `lookingAgain`: it looks at its events again by
    // its time-out, so an event set because another thread took bytes from that
    // device (SetEventForInput) need not write its eventfd.
    struct Waiter {
        std::condition_variable woken;
        int fd = -1;
        std::atomic<bool> lookingAgain{false};
        void Wake();
    };
    // SetEvent for an event that another thread's input completed: waiters that
    // look again by themselves are left to do so.
    bool SetEventForInput(HANDLE ev);
    // For a wait that a derived class carries out in poll(): the events are
    // checked as WaitForMultipleObjects checks them; when they satisfy the wait,
    // the result (or WAIT_FAILED for a closed handle); otherwise w is entered as
    // a waiter of each event, to be taken out with LeaveWait, and nothing.
    // With enter false w is only looked at, never entered.
    std::optional<DWORD> TryWaitOrEnter(DWORD count, const HANDLE* evs, bool waitAll, Waiter& w,
                                        bool enter = true);
    void LeaveWait(DWORD count, const HANDLE* evs, Waiter& w);

private:
    struct Event {
        bool manualReset = true;
        bool signalled = false;
        std::vector<Waiter*> waiters;
    };
    // The events of one wait (at most 64, as the system's waits take).
    using Found = std::array<Event*, 64>;
    // With eventsMutex_ held: the result if the events satisfy the wait (after
    // resetting auto-reset ones), WAIT_FAILED with the last error set if one
    // is not open (or there are too many), otherwise nothing; found receives
    // the events.
    std::optional<DWORD> Satisfied(DWORD count, const HANDLE* evs, bool waitAll, Found& found);
    bool Signal(HANDLE ev, bool forInput);
    std::mutex eventsMutex_;
    std::map<HANDLE, Event> events_;
};

} // namespace commapi
