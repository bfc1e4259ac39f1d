#pragma once
// The component's exception and its raise routines.

#include "os/commapi.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class EDeviceError : public std::runtime_error {
public:
    EDeviceError(const std::string& message, std::int32_t code)
        : std::runtime_error(message), ErrorCode(code)
    {
    }
    std::string Message() const { return what(); }

    std::int32_t ErrorCode;
};

// The ErrorCode values the component raises (codes 8 and 9 are not used).
enum TDeviceErrorCode : std::int32_t {
    ecNotOpened = 1,
    ecAlreadyOpened = 2,
    ecUpdateDCB = 3,
    ecSendLocked = 4,
    ecReadLocked = 5,
    ecUpdateBuffers = 6,
    ecUpdateTimeouts = 7,
    ecRead = 10,
    ecWrite = 11,        // the configuration program's form only
    ecCannotOpen = 65535 // the configuration program's form only
};

// Message texts of the error codes.
extern const char* const sDeviceNotOpened;     // 1
extern const char* const sDeviceAlreadyOpened; // 2
extern const char* const sUpdateDCBError;      // 3
extern const char* const sSendLocked;          // 4
extern const char* const sReadLocked;          // 5
extern const char* const sUpdateBuffersError;  // 6
extern const char* const sUpdateTimeoutsError; // 7
extern const char* const sReadError;           // 10
extern const char* const sWriteError;          // 11
extern const char* const sCannotOpen;          // 65535, "%s" = the port name

[[noreturn]] void RaiseDeviceError(const std::string& message, std::int32_t code);

// Raises with the calling thread's last system error and its text appended:
// "<message> (Win32 error <code>: <text>)".
[[noreturn]] void RaiseDeviceErrorWin32(const std::string& message, std::int32_t code,
                                        commapi::CommApi& api);

// The text that RaiseDeviceErrorWin32 builds, for a given system error.
std::string DeviceErrorWin32Text(const std::string& message, commapi::DWORD systemError,
                                 commapi::CommApi& api);

// True on an NT-family system of version 4.0 or later.
bool IsWinNT4OrLater(commapi::CommApi& api);
