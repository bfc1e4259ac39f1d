/*
 * Message texts, the exception raisers, the builder for system-error text and the NT version check
 * used by the buffer-size limit.
 */
#include "XComErr.h"

#include <cstdio>

const char* const sDeviceNotOpened = "Device not opened.";
const char* const sDeviceAlreadyOpened = "Device is allready opened.";
const char* const sUpdateDCBError = "Unable to update device control block.";
const char* const sSendLocked = "Device locked. Cannot perform send operations.";
const char* const sReadLocked = "Device locked. Cannot perform read operations.";
const char* const sUpdateBuffersError = "Unable to update IO buffers.";
const char* const sUpdateTimeoutsError = "Unable to update Timeouts.";
const char* const sReadError = "Unable to read from port.";
const char* const sWriteError = "Unable to write to port.";
const char* const sCannotOpen = "Cannot open device %s";

void RaiseDeviceError(const std::string& message, std::int32_t code)
{
    throw EDeviceError(message, code);
}

std::string DeviceErrorWin32Text(const std::string& message, commapi::DWORD systemError,
                                 commapi::CommApi& api)
{
    std::string text = api.FormatMessage(systemError);
    // The text is first cut to 255 characters. Trailing control characters, spaces and periods are
    // then stripped, so a text ending in ".\r\n" loses all three before it goes inside the
    // parentheses.
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '.')
            text.pop_back();
        else
            break;
    }
    // The code is shown as signed, so system codes above 0x7FFFFFFF print as negative numbers.
    return message + " (Win32 error " + std::to_string(static_cast<std::int32_t>(systemError)) +
           ": " + text + ")";
}

void RaiseDeviceErrorWin32(const std::string& message, std::int32_t code, commapi::CommApi& api)
{
    // Take the error once: fetching its text may change the thread's last error.
    const commapi::DWORD systemError = api.GetLastError();
    RaiseDeviceError(DeviceErrorWin32Text(message, systemError, api), code);
}

bool IsWinNT4OrLater(commapi::CommApi& api)
{
    commapi::OSVERSIONINFO info;
    info.dwOSVersionInfoSize = 148;
    // If the version query fails, the system is treated as older than NT 4.0, which gives the
    // 8192-byte buffer limit.
    if (!api.GetVersionEx(info))
        return false;
    // Major and minor are packed as major*65536+minor and compared with 4.0. For example, 3.51
    // gives 196659, which is below 262144, so the result is false; 5.0 gives 327680, so the result
    // is true.
    return info.dwPlatformId == commapi::VER_PLATFORM_WIN32_NT &&
           (info.dwMajorVersion * 65536u + info.dwMinorVersion) >= 0x40000u;
}
