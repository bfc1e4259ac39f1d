#pragma once
// A comm API for unit tests: one simulated device that records every call, holds
// an input queue fed by the test, takes every write at once, and can be told to
// fail any call by name. The tick count can be driven by hand; waits then move it
// forward instead of sleeping.

#include "os/commapi_base.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace commapi {

class FakeCommApi : public CommApiBase {
public:
    // --- what the test sets up ---
    // Names that CreateFile does not find.
    std::set<std::string> missingDevices;
    // Calls (by name, e.g. "SetCommState") that fail with failError.
    void Fail(const std::string& call, DWORD error = EIO);
    void Heal(const std::string& call);
    // The version that GetVersionEx reports (NT 10.0 by default).
    OSVERSIONINFO version{148, 10, 0, 0, VER_PLATFORM_WIN32_NT};
    // Bytes the output queue reports as still waiting.
    void SetOutQueue(DWORD bytes);
    // Drive the tick count by hand: waits then advance it by their time-out.
    void UseManualTicks(DWORD start);
    // Appends received bytes and raises EV_RXCHAR (and EV_RXFLAG for the event char).
    void Feed(const std::string& bytes);
    // Raises comm events as the device would.
    void RaiseEvents(DWORD events);
    // Line errors as the driver counts them (CE_FRAME, CE_OVERRUN, CE_RXPARITY,
    // CE_BREAK, CE_RXOVER): ClearCommError reports them until it has cleared
    // them, and they raise EV_ERR (frame, overrun, parity) and EV_BREAK.
    void RaiseLineErrors(DWORD errors);
    // Makes FormatMessage change the thread's last error, as real systems may.
    bool formatMessageClobbers = false;

    // --- what the test reads back ---
    std::vector<std::string> Calls();
    void ClearCalls();
    int CallCount(const std::string& call);
    DCB lastDcb;
    DWORD setupIn = 0, setupOut = 0;
    COMMTIMEOUTS timeouts;
    std::vector<DWORD> purges;
    std::string Written();
    std::vector<DWORD> WriteSizes();
    DWORD CommMask();
    std::size_t InQueue();
    std::string lastOpenedName;
    bool IsOpen();

    // --- the comm API ---
    HANDLE CreateFile(const std::string& name) override;
    bool GetCommState(HANDLE h, DCB& dcb) override;
    bool SetCommState(HANDLE h, const DCB& dcb) override;
    bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override;
    bool PurgeComm(HANDLE h, DWORD flags) override;
    bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) override;
    bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override;
    bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override;
    bool SetCommMask(HANDLE h, DWORD mask) override;
    bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) override;
    bool ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov) override;
    bool WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov) override;
    bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait) override;
    bool CancelIoEx(HANDLE h, OVERLAPPED* ov) override;
    bool WaitCommInput(HANDLE h, DWORD timeoutMs) override;
    bool WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs) override;
    bool CloseHandle(HANDLE h) override;
    DWORD GetTickCount() override;
    std::string FormatMessage(DWORD code) override;
    bool GetVersionEx(OSVERSIONINFO& info) override;

private:
    // Records the call; false (with the last error set) when it is told to fail.
    bool Enter(const char* call);
    bool ValidPort(HANDLE h);
    void CompleteWait(DWORD mask, DWORD status);
    void Complete(OVERLAPPED* ov, DWORD status, DWORD bytes);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::set<std::string> failing_;
    std::map<std::string, DWORD> failErrors_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::deque<unsigned char> input_;
    std::string written_;
    std::vector<DWORD> writeSizes_;
    DWORD outQueue_ = 0;
    DWORD lineErrors_ = 0;
    DWORD commMask_ = 0;
    DWORD history_ = 0;
    OVERLAPPED* waitOv_ = nullptr;
    DWORD* waitMask_ = nullptr;
    bool manualTicks_ = false;
    DWORD tick_ = 0;
};

} // namespace commapi
