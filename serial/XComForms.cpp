// Open and the low-level write come in two forms: the configuration program's
// (errors 65535 and 11) and the transmitter program's (false from Open; a write
// that waits at most 1000 ms, cancels a write still pending then and never raises).
// The build of the library chooses one through XCOMM_TRANSMITTER_FORMS.

#include "XAsync.h"

#include <cstdio>

using namespace commapi;

bool TCustomComm::Open()
{
    if (Opened())
        RaiseDeviceError(sDeviceAlreadyOpened, 2);
    LockBits = 0;
    Handle = api_.CreateFile(FDeviceName);
    if (!Opened()) {
#ifdef XCOMM_TRANSMITTER_FORMS
        return false;
#else
        char message[512];
        std::snprintf(message, sizeof message, sCannotOpen, FDeviceName.c_str());
        RaiseDeviceError(message, 65535);
#endif
    }
    EventThread = new TCommEventThread(this);
    UpdateDCB();
    UpdateBuffers();
    UpdateTimeouts();
    return true;
}

#ifdef XCOMM_TRANSMITTER_FORMS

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

#else

std::uint32_t WriteOverlapped(CommApi& api, HANDLE handle, const void* buffer, std::uint32_t count)
{
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(true, true);
    api.WriteFile(handle, buffer, count, &ov);
    return WaitOverlapped(api, handle, ov, sWriteError, 11);
}

#endif
