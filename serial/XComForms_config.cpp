// Open and the low-level write in the configuration program's form: a device
// that cannot be opened raises error 65535, a failed write error 11.

#include "XAsync.h"

#include <cstdio>

using namespace commapi;

bool TCustomComm::Open()
{
    if (!OpenDevice()) {
        char message[512];
        std::snprintf(message, sizeof message, sCannotOpen, FDeviceName.c_str());
        RaiseDeviceError(message, 65535);
    }
    return true;
}

std::uint32_t WriteOverlapped(CommApi& api, HANDLE handle, const void* buffer, std::uint32_t count)
{
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(true, true);
    api.WriteFile(handle, buffer, count, &ov);
    return WaitOverlapped(api, handle, ov, sWriteError, 11);
}
