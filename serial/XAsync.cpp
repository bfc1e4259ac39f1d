#include "XAsync.h"

#include <algorithm>

using namespace commapi;

namespace {

// Milliseconds to block so that more than `timeout` ms will have passed since the
// start; elapsed <= timeout here.
DWORD RemainingWait(std::uint32_t timeout, std::uint32_t elapsed)
{
    const std::uint64_t rest = std::uint64_t{timeout} - elapsed + 1;
    return static_cast<DWORD>(std::min<std::uint64_t>(rest, INFINITE - 1));
}

// Sets a lock bit for the length of a callback and clears it however the callback ends.
class LockBitScope {
public:
    LockBitScope(std::uint8_t& bits, std::uint8_t bit) : bits_(bits), bit_(bit) { bits_ |= bit_; }
    ~LockBitScope() { bits_ &= static_cast<std::uint8_t>(~bit_); }
    LockBitScope(const LockBitScope&) = delete;
    LockBitScope& operator=(const LockBitScope&) = delete;

private:
    std::uint8_t& bits_;
    std::uint8_t bit_;
};

} // namespace

std::uint32_t WaitOverlapped(CommApi& api, HANDLE handle, OVERLAPPED& ov, const char* message,
                             std::int32_t code)
{
    // A record without an event is waited for through the port itself, as its
    // result query does; with an event, through the event.
    DWORD transferred = 0;
    bool ok;
    if (ov.hEvent == 0) {
        ok = api.GetOverlappedResult(handle, &ov, &transferred, true);
    } else {
        api.WaitForSingleObject(ov.hEvent, INFINITE);
        ok = api.GetOverlappedResult(handle, &ov, &transferred, false);
    }
    if (!ok) {
        const DWORD error = api.GetLastError();
        if (ov.hEvent != 0)
            api.CloseHandle(ov.hEvent);
        api.SetLastError(error);
        RaiseDeviceErrorWin32(message, code, api);
    }
    if (ov.hEvent != 0)
        api.CloseHandle(ov.hEvent);
    return transferred;
}

std::uint32_t ReadOverlapped(CommApi& api, HANDLE handle, void* buffer, std::uint32_t count)
{
    // No event object: the wait goes through the port, so a read that completes
    // at once costs no event bookkeeping.
    OVERLAPPED ov{};
    api.ReadFile(handle, buffer, count, &ov);
    return WaitOverlapped(api, handle, ov, sReadError, ecRead);
}

std::uint32_t TCustomComm::QueueCount(int index)
{
    if (!Opened())
        RaiseDeviceError(sDeviceNotOpened, ecNotOpened);
    DWORD errors = 0;
    COMSTAT stat;
    if (!api_.ClearCommErrorFor(Handle, index, &errors, &stat))
        return 0;
    switch (index) {
    case 0: return stat.cbInQue;
    case 1: return stat.cbOutQue;
    default: return 0;
    }
}

std::uint32_t TCustomComm::SendTimed(const void* buffer, std::uint32_t count, std::uint32_t timeout)
{
    if (!Opened())
        RaiseDeviceError(sDeviceNotOpened, ecNotOpened);
    if (LockState() & lbSendLocked)
        RaiseDeviceError(sSendLocked, ecSendLocked);
    if (count == 0)
        return 0;
    const DWORD start = api_.GetTickCount();
    const auto* pos = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t remaining = count;
    std::uint32_t sent = 0;
    while (remaining > 0) {
        const std::uint32_t size = FBuffers->OutputSize();
        const std::uint32_t queued = QueueCount(1);
        const std::uint32_t room = queued < size ? size - queued : 0;
        if (room > 0) {
            const std::uint32_t n = WriteOverlapped(api_, Handle, pos, std::min(room, remaining));
            DispatchEvents({deOutEmpty});
            if (n > 0) {
                sent += n;
                pos += n;
                remaining -= n;
                LockBitScope lock(LockBits, lbSendLocked);
                if (OnSend)
                    OnSend(this);
                continue;
            }
        }
        const std::uint32_t elapsed = api_.GetTickCount() - start;
        if (elapsed > timeout)
            break;
        // No progress: block until the device takes more or the time-out has passed.
        if (!api_.WaitCommOutputRoom(Handle, size, RemainingWait(timeout, elapsed))) {
            SendRoomWaitFailed(api_);
            break;
        }
    }
    return sent;
}

std::uint32_t TCustomComm::ReadTimed(void* buffer, std::uint32_t count, std::uint32_t timeout)
{
    if (!Opened())
        RaiseDeviceError(sDeviceNotOpened, ecNotOpened);
    if (LockState() & lbReadLocked)
        RaiseDeviceError(sReadLocked, ecReadLocked);
    if (count == 0)
        return 0;
    const DWORD start = api_.GetTickCount();
    auto* pos = static_cast<std::uint8_t*>(buffer);
    std::uint32_t remaining = count;
    std::uint32_t got = 0;
    while (remaining > 0) {
        const std::uint32_t queued = QueueCount(0);
        if (queued > 0) {
            std::uint32_t n = 0;
            try {
                n = ReadOverlapped(api_, Handle, pos, std::min(queued, remaining));
            } catch (const EDeviceError&) {
                // Bytes already read are not thrown away: the next call reports the failure.
                if (got > 0)
                    return got;
                throw;
            }
            got += n;
            pos += n;
            remaining -= n;
            if (n > 0) {
                LockBitScope lock(LockBits, lbReadLocked);
                if (OnRead)
                    OnRead(this);
                continue;
            }
        }
        const std::uint32_t elapsed = api_.GetTickCount() - start;
        if (elapsed > timeout)
            break;
        // Nothing queued: block until bytes arrive or the time-out has passed. A
        // port that has failed (a device pulled out) reports its error here.
        // Bytes already read are returned; the next call reports the failure.
        if (!api_.WaitCommInput(Handle, RemainingWait(timeout, elapsed))) {
            if (got > 0)
                break;
            RaiseDeviceErrorWin32(sReadError, ecRead, api_);
        }
    }
    return got;
}

std::uint32_t TCustomComm::Send(const void* buffer, std::uint32_t count)
{
    return SendTimed(buffer, count, FBuffers->OutputTimeout());
}

std::uint32_t TCustomComm::Read(void* buffer, std::uint32_t count)
{
    return ReadTimed(buffer, count, FBuffers->InputTimeout());
}

bool TCustomComm::SendString(const std::string& text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    return Send(text.data(), length) == length;
}

bool TCustomComm::ReadString(std::string& text)
{
    text.resize(QueueCount(0));
    const std::uint32_t n = Read(text.data(), static_cast<std::uint32_t>(text.size()));
    text.resize(n);
    return n > 0;
}
