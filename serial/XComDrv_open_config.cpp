// Open and the low-level write in the configuration program's form: a device
// that cannot be opened raises error 65535, a failed write error 11 (also a
// port that fails while a send waits for room).

#include "XAsync.h"

#include <string>

using namespace commapi;

bool TCustomComm::Open()
{
    if (!OpenDevice()) {
        // The name goes in whole, however long it is.
        std::string message = sCannotOpen;
        message.replace(message.find("%s"), 2, FDeviceName);
        RaiseDeviceError(message, ecCannotOpen);
    }
    return true;
}

void SendRoomWaitFailed(CommApi& api)
{
    RaiseDeviceErrorWin32(sWriteError, ecWrite, api);
}

std::uint32_t WriteOverlapped(CommApi& api, HANDLE handle, const void* buffer, std::uint32_t count)
{
    // No event object: the wait goes through the port (see ReadOverlapped).
    OVERLAPPED ov{};
    api.WriteFile(handle, buffer, count, &ov);
    return WaitOverlapped(api, handle, ov, sWriteError, ecWrite);
}
