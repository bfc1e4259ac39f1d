/*
 * Gives device tests a pseudo-terminal whose slave path the serial component opens while the test
 * plays the far side on the master, plus helpers that count open descriptors, measure elapsed
 * milliseconds and record write sizes. PtyPair owns both descriptors and closes them when it goes,
 * and CloseMaster can drop the far side early. RecordingCommApi passes each call unchanged to the
 * system backend and keeps only the byte count asked of each WriteFile.
 */
#pragma once
// Pseudo-terminal pairs and small helpers for device tests.

#include "commapi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>

// A pty pair: the component opens the slave by its path, the test plays the
// far side on the master.
struct PtyPair {
    // Both stay -1 when openpty fails, so the destructor then closes nothing.
    int master = -1;
    int slave = -1;
    std::string path;

    PtyPair()
    {
        // On failure the test is marked failed but goes on, with an empty path.
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        // ptsname names the slave side, which is the device path the component is given.
        path = ptsname(master);
        termios t;
        tcgetattr(master, &t);
        // Raw mode turns off echo, line editing and character translation, so bytes pass through
        // as written.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~PtyPair()
    {
        CloseMaster();
        if (slave >= 0)
            ::close(slave);
    }
    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        // Set to -1 so the destructor's later call closes nothing a second time.
        master = -1;
    }
    void Write(const std::string& bytes) const
    {
        // ASSERT_EQ returns from Write only; the test itself goes on, marked failed.
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads from the master until `count` bytes came or the time-out passed.
    std::string Read(std::size_t count, int timeoutMs = 2000) const
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(master, &set);
            // Each select waits at most 20 ms, so the deadline is rechecked about that often, and
            // a silent far side just loops until the time-out.
            timeval tv{0, 20000};
            if (select(master + 1, &set, nullptr, nullptr, &tv) > 0) {
                char buf[4096];
                // Asks for no more than the bytes still wanted, so at most count bytes come back;
                // a read of 0 or an error ends the loop early.
                const ssize_t n = ::read(master, buf, std::min(sizeof buf, count - out.size()));
                if (n <= 0)
                    break;
                out.append(buf, static_cast<std::size_t>(n));
            }
        }
        return out;
    }
    // The line settings as the far side sees them.
    termios FarSide() const
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

// The count includes ".", ".." and the descriptor opendir itself holds, so it runs three above the
// open descriptors; compare two counts rather than reading one alone. It is 0 when /proc/self/fd
// cannot be opened.
inline int OpenDescriptorCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

inline long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    // Truncates to whole milliseconds: 1999.9 ms gives 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// Forwards every call to the system backend and records the sizes of the writes.
class RecordingCommApi : public commapi::CommApi {
public:
    using DWORD = commapi::DWORD;
    using HANDLE = commapi::HANDLE;
    // Bound once at construction; every override below forwards to it unchanged.
    commapi::CommApi& os = commapi::SystemCommApi();

    std::vector<DWORD> WriteSizes()
    {
        // Returns a copy taken under the lock, so the caller can look at it while writes are still
        // being recorded.
        std::lock_guard lock(mutex_);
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
            // Recorded before forwarding, so a write the system rejects still appears with its
            // requested size.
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
    DWORD GetLastError() override { return os.GetLastError(); }
    void SetLastError(DWORD c) override { os.SetLastError(c); }
    std::string FormatMessage(DWORD c) override { return os.FormatMessage(c); }
    bool GetVersionEx(commapi::OSVERSIONINFO& i) override { return os.GetVersionEx(i); }

private:
    // Guards writes_ between WriteFile and WriteSizes.
    std::mutex mutex_;
    std::vector<DWORD> writes_;
};
