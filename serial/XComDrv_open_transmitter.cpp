// Open and the low-level write in the transmitter program's form: Open reports
// a device that cannot be opened by returning false; a write waits at most
// 1000 ms, cancels a write still pending then and never raises.

#include "XAsync.h"

using namespace commapi;

bool TCustomComm::Open()
{
    return OpenDevice();
}

void SendRoomWaitFailed(CommApi&) {}

std::uint32_t WriteOverlapped(CommApi& api, HANDLE handle, const void* buffer, std::uint32_t count)
{
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(true, true);
    api.WriteFile(handle, buffer, count, &ov);
    DWORD transferred = 0;
    if (api.WaitForSingleObject(ov.hEvent, 1000) != WAIT_OBJECT_0) {
        // Still pending: cancel it and let it end before the record goes away.
        api.CancelIoEx(handle, &ov);
        api.GetOverlappedResult(handle, &ov, &transferred, true);
    }
    if (!api.GetOverlappedResult(handle, &ov, &transferred, false))
        transferred = 0;
    api.CloseHandle(ov.hEvent);
    return transferred;
}
