#pragma once
// The POSIX backend of the comm API: a small serial driver on termios. Each open
// port has one driver thread and a wake-up eventfd; it serves what no other
// thread serves: a pending read, an event wait nobody is blocked on, the
// output queue and a pending write with an event once nobody else writes them
// out (a write without an event is written out by its waiter in
// GetOverlappedResult), and the time-outs. A port whose
// driver keeps line counters (TIOCGICOUNT: real UARTs and most USB adapters,
// not ptys) also has a modem thread blocked in TIOCMIWAIT that raises the
// modem-line events. Calls from other threads take the port's mutex.
//
// The way in: new bytes wake only the threads that wait for them, and one of
// those takes them itself (no hand-over from one thread to the next). A caller
// waiting for input (WaitCommInput) polls the device and has the first claim:
// the thread blocked on a pending event wait's event (WatchForPortWait), or
// parked before the next wait (WaitCommActivity), leaves the bytes to it. The
// caller's read raises the events and completes the wait without waking that
// thread when it looks again by itself: within kCatchUpMs (4 ms) after it left
// bytes to the caller and while the caller keeps taking bytes (it then stays
// off the device, so each reply wakes one thread). Otherwise, and for events
// raised another way (line events, a close, a loss), it is woken at once. With
// no caller waiting it takes the bytes itself; a full queue the watcher of a
// wait waits on until a read makes room. Queue counts read the
// device only when nobody polls it for input and no read found it empty a
// moment ago (kStillEmpty). A count or a wait needs no thread's help.
//
// The way out: WriteFile gives the device what it takes at once; a burst of
// small writes joins the output queue and goes out in few write()s (see
// posix_comm_write.cpp); what the device refuses stays pending. A caller
// waiting for room or for its write writes the queue out itself as the device
// takes it. A close lets the queues drain for a bounded time.
//
// A lost device (a USB adapter unplugged, a pty whose far side closed) is found
// by whichever thread touches it first: POLLHUP, POLLERR or POLLNVAL in any
// poll on the device, a read() of 0 bytes (the port reads with VMIN 1, so 0
// means gone), or EIO/ENXIO from read() or write() (another read() error counts
// too; another write() error fails only that write, except on bytes the output
// queue accepted, which cannot be handed back: then it counts too). A thread that reads for
// input takes what the device still gives before it marks the loss, and bytes
// already in the input queue stay there. MarkLost records the error code (EIO,
// or the errno that read(), write() or the driver thread's poll() gave) once,
// and completes each pending operation with it: a pending ReadFile with the
// bytes it had so far, a pending WriteFile with the bytes the device took, a
// pending WaitCommEvent with no events; what the output queue still held is
// dropped (the device cannot take it any more); each record's event is set, so
// GetOverlappedResult and a WaitForMultipleObjects on that event return. It
// sets the stop eventfd and wakes the port's condition, so every caller blocked
// on the port leaves: WaitCommInput returns true if bytes are queued and fails
// with the code otherwise, WaitCommOutputRoom fails with it, WaitCommActivity
// returns. Later, ReadFile completes at once with what the queue still holds
// and, once it is empty, fails with the code, as ClearCommError does;
// WriteFile, WaitCommEvent and WaitCommOutputRoom fail with it at once. Calls
// on the port's own state (GetCommState, SetCommMask, SetupComm, the time-outs,
// PurgeComm, which leaves the device alone) still work; SetCommState asks the
// device and fails as it does. The driver thread stays and watches only its
// wake-up eventfd (no spinning; a failure of its own poll() ends it instead),
// the modem thread ends once its line wait fails, and CloseHandle skips the
// output drain.
//
// Files: posix_comm.cpp (port table, open, close), posix_comm_port.h (Port and
// shared helpers), posix_comm_settings.cpp, posix_comm_driver.cpp (driver thread
// and TakeInput), posix_comm_read.cpp, posix_comm_write.cpp,
// posix_comm_events.cpp, posix_comm_lines.cpp (line counters, modem thread),
// posix_comm_results.cpp (completion, MarkLost, cancel, purge, ClearCommError).

#include "os/commapi_base.h"
#include "os/posix_termios2.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <linux/serial.h>
#include <sys/types.h>

namespace commapi {

class PosixCommApi : public CommApiBase {
public:
    PosixCommApi() = default;
    ~PosixCommApi() override; // closes the ports still open
    PosixCommApi(const PosixCommApi&) = delete;
    PosixCommApi& operator=(const PosixCommApi&) = delete;

    HANDLE CreateFile(const std::string& name) override;
    bool GetCommState(HANDLE h, DCB& dcb) override;
    bool SetCommState(HANDLE h, const DCB& dcb) override;
    bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override;
    bool PurgeComm(HANDLE h, DWORD flags) override;
    bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) override;
    bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override;
    bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override;
    bool ClearCommErrorFor(HANDLE h, int queue, DWORD* errors, COMSTAT* stat) override;
    bool SetCommMask(HANDLE h, DWORD mask) override;
    bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) override;
    bool ReadFile(HANDLE h, void* buf, DWORD count, OVERLAPPED* ov) override;
    bool WriteFile(HANDLE h, const void* buf, DWORD count, OVERLAPPED* ov) override;
    bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, bool wait) override;
    bool CancelIoEx(HANDLE h, OVERLAPPED* ov) override;
    bool WaitCommInput(HANDLE h, DWORD timeoutMs) override;
    bool WaitCommOutputRoom(HANDLE h, DWORD limit, DWORD timeoutMs) override;
    // Polls the device (and watchFd, stopFd) for the thread that will start the
    // port's next event wait; events raised meanwhile write watchFd.
    void WaitCommActivity(HANDLE h, DWORD count, const HANDLE* evs) override;
    bool CloseHandle(HANDLE h) override;
    // A wait for the event of a port's pending WaitCommEvent watches the device
    // itself (see WatchForPortWait).
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* evs, bool waitAll,
                                 DWORD timeoutMs) override;

    // Number of open ports (tests check that nothing leaks).
    std::size_t OpenPortCount();

    struct Port; // defined in posix_comm_port.h

private:
    const std::shared_ptr<Port>& FindPort(HANDLE h);
    // The port whose pending WaitCommEvent completes one of the events, if any.
    std::shared_ptr<Port> PortWaitingOn(DWORD count, const HANDLE* evs);
    // The wait on the port's behalf: nothing else reads the device for the
    // pending event wait while a thread waits for it here. Nothing (the port
    // cannot be watched) sends the caller to the plain wait.
    std::optional<DWORD> WatchForPortWait(Port& p, DWORD count, const HANDLE* evs, DWORD timeoutMs);
    void DriverLoop(Port& p);
    void ModemLoop(Port& p);
    void Shutdown(Port& p);

    // Completion helpers; the port's mutex is held. forInput: the completion
    // comes with bytes another thread took from the device, so a watcher of
    // that device that looks again by itself is not woken (see Waiter).
    void Complete(Port& p, OVERLAPPED* ov, DWORD status, DWORD bytes, bool forInput = false);
    void CompleteRead(Port& p, DWORD status);
    void CompleteWrite(Port& p, DWORD status);
    void CompleteWait(Port& p, DWORD status, DWORD events, bool forInput = false);
    void RaiseEvents(Port& p, DWORD events, bool forInput = false);
    void ServeRead(Port& p);
    // Writes the output queue, then the rest of a pending write (completing
    // it), to the device while it takes bytes, releasing the mutex (held in
    // lock) during each write(). True once all is out; false when the device
    // refused bytes (outputBlocked), output is held, or the port is lost or
    // closing.
    bool FlushOutput(Port& p, std::unique_lock<std::mutex>& lock);
    // Makes sure the driver thread writes out what is queued: by `at`, or as
    // soon as the device takes bytes when it refused them (waking it only when
    // its sleep does not cover that already).
    void ArmFlush(Port& p, std::chrono::steady_clock::time_point at);
    // Writes the output queue out for a thread that waits on it (a write's
    // waiter, a wait for room): as the device takes bytes, until done() holds,
    // the deadline passes, or the port fails or closes. False when poll()
    // itself failed (the driver thread then takes over).
    bool WriteOutWhile(Port& p, std::unique_lock<std::mutex>& lock,
                       const std::function<bool()>& done,
                       std::optional<std::chrono::steady_clock::time_point> deadline);
    // GetOverlappedResult's wait for a write whose record has no event: the
    // waiting thread writes the queue out as the device takes it, up to the
    // write's time-out (no hand-over to the driver thread and back).
    void WriteForWaiter(Port& p, std::unique_lock<std::mutex>& lock);
    // Reads what the device holds into the input queue, as far as it has room.
    // Releases the mutex (held in lock) while it reads; the caller looks at
    // the port's state afresh afterwards.
    void TakeInput(Port& p, std::unique_lock<std::mutex>& lock);
    // Reads the line counters; returns the events their change stands for and
    // adds the error flags to the port's (nothing on a port without counters).
    DWORD TakeCounts(Port& p);
    void MarkLost(Port& p, int err);
    void FailCall(Port* p, OVERLAPPED* ov, DWORD err);

    std::shared_mutex portsMutex_;
    std::map<HANDLE, std::shared_ptr<Port>> ports_;
};

namespace posix {

// Whether a process other than this one holds the character device open, found
// as fuser finds it: through the descriptors under /proc/<pid>/fd that this
// process may look at (all of them for root, its own user's otherwise). On a pty
// slave, a process that also holds that pty's master is its far side (a
// simulator, socat) and does not count.
bool HeldByAnotherProcess(dev_t device);

// The comm events (EV_CTS, EV_DSR, EV_RLSD, EV_RING, EV_BREAK, EV_ERR) that a
// change of the driver's line counters stands for; the ClearCommError flags
// (CE_BREAK, CE_FRAME, CE_OVERRUN, CE_RXPARITY, CE_RXOVER) are added to errors.
DWORD CountEvents(const serial_icounter_struct& before, const serial_icounter_struct& now,
                  DWORD& errors);

// The DCB's line format, rate and flow control applied to s (the rest of s is
// kept); false for a value the line cannot take.
bool LineFromDcb(const DCB& d, LineSettings& s);

// The DCB that a device's settings stand for: rate, character format, XON/XOFF
// characters, fBinary; no flow control (a port starts without it).
DCB DcbFromLine(const LineSettings& s);

} // namespace posix

} // namespace commapi
