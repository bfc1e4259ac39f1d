#pragma once
// The comm API the serial component is written against: the call shapes of the
// Windows serial API (ports, overlapped reads and writes, comm events, event
// objects, ticks, last error), implemented by a POSIX driver and by a fake for
// tests. Error codes are errno values; their text is the system's strerror text.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace commapi {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using HANDLE = std::intptr_t;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Last-error values that have no errno of their own.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_IO_PENDING = EINPROGRESS;
inline constexpr DWORD ERROR_IO_INCOMPLETE = EALREADY;
inline constexpr DWORD ERROR_OPERATION_ABORTED = ECANCELED;
inline constexpr DWORD ERROR_INVALID_HANDLE = EBADF;
inline constexpr DWORD ERROR_INVALID_PARAMETER = EINVAL;

// Device control block: 28 bytes, the flag bits as one word.
struct DCB {
    DWORD DCBlength = 0;
    DWORD BaudRate = 0;
    DWORD Flags = 0;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 0;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
};
static_assert(sizeof(DCB) == 28, "DCB must keep the 28-byte layout");

// DCB.Flags bits.
inline constexpr DWORD fBinary = 0x0001;
inline constexpr DWORD fParity = 0x0002;
inline constexpr DWORD fOutxCtsFlow = 0x0004;
inline constexpr DWORD fOutxDsrFlow = 0x0008;
inline constexpr DWORD fDtrControlMask = 0x0030; // 2 bits at shift 4
inline constexpr DWORD fDtrControlShift = 4;
inline constexpr DWORD fDsrSensitivity = 0x0040;
inline constexpr DWORD fTXContinueOnXoff = 0x0080;
inline constexpr DWORD fOutX = 0x0100;
inline constexpr DWORD fInX = 0x0200;
inline constexpr DWORD fErrorChar = 0x0400;
inline constexpr DWORD fNull = 0x0800;
inline constexpr DWORD fRtsControlMask = 0x3000; // 2 bits at shift 12
inline constexpr DWORD fRtsControlShift = 12;
inline constexpr DWORD fAbortOnError = 0x4000;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                       RTS_CONTROL_TOGGLE = 3;

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD Flags = 0;
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};

// ClearCommError error flags.
inline constexpr DWORD CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004,
                       CE_FRAME = 0x0008, CE_BREAK = 0x0010;

// Overlapped record. Internal holds the status (ERROR_IO_PENDING while the
// operation runs, then 0 or the errno of its failure), InternalHigh the bytes
// moved. The backend writes both; the caller reads them through
// GetOverlappedResult only.
struct OVERLAPPED {
    DWORD Internal = 0;
    DWORD InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = 0;
};

// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004,
                       PURGE_RXCLEAR = 0x0008;

// Comm event bits.
inline constexpr DWORD EV_RXCHAR = 0x0001, EV_RXFLAG = 0x0002, EV_TXEMPTY = 0x0004, EV_CTS = 0x0008,
                       EV_DSR = 0x0010, EV_RLSD = 0x0020, EV_BREAK = 0x0040, EV_ERR = 0x0080,
                       EV_RING = 0x0100, EV_PERR = 0x0200, EV_RX80FULL = 0x0400, EV_EVENT1 = 0x0800,
                       EV_EVENT2 = 0x1000;

// The system version record (only the fields the component reads).
struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize = 148;
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
};
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

class CommApi {
public:
    virtual ~CommApi() = default;

    // Ports. CreateFile opens a serial device by the name the user typed (an
    // absolute path as it is, COMn as /dev/ttyS(n-1), anything else under /dev/),
    // exclusively. INVALID_HANDLE_VALUE on failure, with the last error set.
    virtual HANDLE CreateFile(const std::string& name) = 0;
    virtual bool GetCommState(HANDLE h, DCB& dcb) = 0;
    virtual bool SetCommState(HANDLE h, const DCB& dcb) = 0;
    virtual bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) = 0;
    virtual bool PurgeComm(HANDLE h, DWORD flags) = 0;
    virtual bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) = 0;
    virtual bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) = 0;
    // errors and stat may be null.
    virtual bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
    // ClearCommError for a caller that looks at one queue count only (queue 0:
    // cbInQue, 1: cbOutQue, other: neither); a backend may then skip the work
    // that only the other count needs.
    virtual bool ClearCommErrorFor(HANDLE h, int queue, DWORD* errors, COMSTAT* stat)
    {
        (void)queue;
        return ClearCommError(h, errors, stat);
    }
    virtual bool SetCommMask(HANDLE h, DWORD mask) = 0;
    // Overlapped calls: true when completed at once (the record and its event
    // are then set), false with ERROR_IO_PENDING while running, false with
    // another error when the call failed (the record then holds that failure
    // and its event is set). *mask is written when the wait completes.
    virtual bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) = 0;
    virtual bool ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov) = 0;
    virtual bool WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov) = 0;
    virtual bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait) = 0;
    // Cancels the pending read or write of the record (all of them when ov is
    // null); the cancelled operation completes with ERROR_OPERATION_ABORTED.
    virtual bool CancelIoEx(HANDLE h, OVERLAPPED* ov) = 0;

    // Blocking waits that stand in for polling the queues: return true when the
    // input queue holds a byte / the output queue holds fewer than `limit` bytes
    // and the device can take more, or when timeoutMs has passed (the caller
    // looks at the queues again); false when the port has failed (last error
    // set). A close of the handle ends the wait.
    virtual bool WaitCommInput(HANDLE h, DWORD timeoutMs) = 0;
    virtual bool WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs) = 0;
    // For a thread with no event wait pending that will start one next: blocks
    // until the port has something that wait would find (bytes from the device,
    // events raised meanwhile, a loss, a close) or one of the events is
    // signalled. It may return sooner, and does so at once while the input
    // queue is full; it consumes nothing but a signalled auto-reset event.
    // A backend that cannot watch the port returns at once.
    virtual void WaitCommActivity(HANDLE h, DWORD count, const HANDLE* evs)
    {
        (void)h;
        (void)count;
        (void)evs;
    }

    // Event objects (manual reset only, as the component uses them).
    virtual HANDLE CreateEvent(bool manualReset, bool initialState) = 0;
    virtual bool SetEvent(HANDLE ev) = 0;
    virtual bool ResetEvent(HANDLE ev) = 0;
    virtual DWORD WaitForSingleObject(HANDLE ev, DWORD timeoutMs) = 0;
    virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                         DWORD timeoutMs) = 0;

    // Closes a port or an event.
    virtual bool CloseHandle(HANDLE h) = 0;

    virtual DWORD GetTickCount() = 0;
    virtual void Sleep(DWORD ms) = 0;
    virtual DWORD GetLastError() = 0;
    virtual void SetLastError(DWORD code) = 0;
    // The system's message text for an error code.
    virtual std::string FormatMessage(DWORD code) = 0;
    virtual bool GetVersionEx(OSVERSIONINFO& info) = 0;
};

// The process's real backend (POSIX termios driver).
CommApi& SystemCommApi();

// Maps a user's port name to a device path.
std::string DevicePathForPort(const std::string& name);

} // namespace commapi
