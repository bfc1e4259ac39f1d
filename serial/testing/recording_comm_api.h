/*
 * Wraps the system comm backend for tests on real devices. Every override forwards its arguments
 * unchanged to os and returns its result. WriteFile first appends the requested byte count to a
 * list, which WriteSizes copies out. The mutex guards only that list, so WriteSizes can be called
 * while another thread is writing.
 */
#pragma once
// A comm API that forwards to the system backend and records what it is asked.

#include "os/commapi.h"

#include <mutex>
#include <vector>

namespace serial_testing {

// Forwards every call to the system backend and records the sizes of the writes.
class RecordingCommApi : public commapi::CommApi {
public:
    using DWORD = commapi::DWORD;
    using HANDLE = commapi::HANDLE;
    // Bound at construction to the reference that SystemCommApi returns; every call, error state
    // included, goes through it.
    commapi::CommApi& os = commapi::SystemCommApi();

    std::vector<DWORD> WriteSizes()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller can read it while writes continue.
        return writes_;
    }

    HANDLE CreateFile(const std::string& n) override { return os.CreateFile(n); }
    bool GetCommState(HANDLE h, commapi::DCB& d) override { return os.GetCommState(h, d); }
    bool SetCommState(HANDLE h, const commapi::DCB& d) override { return os.SetCommState(h, d); }
    bool SetupComm(HANDLE h, DWORD i, DWORD o) override { return os.SetupComm(h, i, o); }
    bool PurgeComm(HANDLE h, DWORD f) override { return os.PurgeComm(h, f); }
    bool GetCommTimeouts(HANDLE h, commapi::COMMTIMEOUTS& t) override
    {
        return os.GetCommTimeouts(h, t);
    }
    bool SetCommTimeouts(HANDLE h, const commapi::COMMTIMEOUTS& t) override
    {
        return os.SetCommTimeouts(h, t);
    }
    bool ClearCommError(HANDLE h, DWORD* e, commapi::COMSTAT* s) override
    {
        return os.ClearCommError(h, e, s);
    }
    bool SetCommMask(HANDLE h, DWORD m) override { return os.SetCommMask(h, m); }
    bool WaitCommEvent(HANDLE h, DWORD* m, commapi::OVERLAPPED* o) override
    {
        return os.WaitCommEvent(h, m, o);
    }
    bool ReadFile(HANDLE h, void* b, DWORD c, commapi::OVERLAPPED* o) override
    {
        return os.ReadFile(h, b, c, o);
    }
    bool WriteFile(HANDLE h, const void* b, DWORD c, commapi::OVERLAPPED* o) override
    {
        {
            std::lock_guard lock(mutex_);
            // The requested count is recorded before forwarding, so a write that then fails or
            // transfers fewer bytes still appears with its full size.
            writes_.push_back(c);
        }
        return os.WriteFile(h, b, c, o);
    }
    bool GetOverlappedResult(HANDLE h, commapi::OVERLAPPED* o, DWORD* t, bool w) override
    {
        return os.GetOverlappedResult(h, o, t, w);
    }
    bool CancelIoEx(HANDLE h, commapi::OVERLAPPED* o) override { return os.CancelIoEx(h, o); }
    bool WaitCommInput(HANDLE h, DWORD t) override { return os.WaitCommInput(h, t); }
    bool WaitCommOutputRoom(HANDLE h, DWORD l, DWORD t) override
    {
        return os.WaitCommOutputRoom(h, l, t);
    }
    HANDLE CreateEvent(bool m, bool i) override { return os.CreateEvent(m, i); }
    bool SetEvent(HANDLE e) override { return os.SetEvent(e); }
    bool ResetEvent(HANDLE e) override { return os.ResetEvent(e); }
    DWORD WaitForSingleObject(HANDLE e, DWORD t) override { return os.WaitForSingleObject(e, t); }
    DWORD WaitForMultipleObjects(DWORD c, const HANDLE* e, bool a, DWORD t) override
    {
        return os.WaitForMultipleObjects(c, e, a, t);
    }
    bool CloseHandle(HANDLE h) override { return os.CloseHandle(h); }
    DWORD GetTickCount() override { return os.GetTickCount(); }
    void Sleep(DWORD ms) override { os.Sleep(ms); }
    // GetLastError and SetLastError reach the backend's error state, the same one the forwarded
    // calls work on.
    DWORD GetLastError() override { return os.GetLastError(); }
    void SetLastError(DWORD c) override { os.SetLastError(c); }
    std::string FormatMessage(DWORD c) override { return os.FormatMessage(c); }
    bool GetVersionEx(commapi::OSVERSIONINFO& i) override { return os.GetVersionEx(i); }

private:
    std::mutex mutex_;
    std::vector<DWORD> writes_;
};

} // namespace serial_testing
