// Device tests of the POSIX backend on pseudo-terminals: the backend opens the
// slave by its path, the test plays the far end on the master and checks the
// line settings there with tcgetattr (the master reports the slave's settings).

#include "os/posix_comm.h"
#include "os/posix_termios2.h"
#include "testing/process_probe.h"
#include "testing/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <numeric>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace commapi;
using namespace serial_testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds n bytes where byte i is i % 251, so Pattern(3) is {0, 1, 2} and index 251 starts again at
// 0. Tests compare what arrives with this pattern or a prefix of it, so a lost, doubled or shifted
// byte shows up as a mismatch.
Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i % 251);
    return b;
}

// The far end: the master of a pseudo-terminal, non-blocking, all I/O bounded;
// the port under test opens the slave by its path.
struct FarEnd : serial_testing::PtyPair {
    // The master is opened non-blocking, so the far end's reads and writes can carry a time limit
    // and return when the pty is empty or full instead of hanging the test.
    FarEnd() : PtyPair(true, Master::NonBlocking) {}
};

// An overlapped record with its own event.
struct Ov {
    // Each record gets its own event, which the destructor closes through api. An Ov must
    // therefore not outlive the CommApi it was built with. In PortTest the records are declared
    // after api and so are destroyed before it.
    explicit Ov(CommApi& api) : api(api) { ov.hEvent = api.CreateEvent(true, false); }
    ~Ov() { api.CloseHandle(ov.hEvent); }
    // True only when the wait returns WAIT_OBJECT_0. A time-out or a failed wait gives false, and
    // ms of 0 only looks at the event without waiting.
    bool Signalled(DWORD ms) { return api.WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
    CommApi& api;
    OVERLAPPED ov{};
};

// Completion of one overlapped operation: ok as GetOverlappedResult returned it, error taken from
// GetLastError only when ok is false (0 otherwise), and bytes as reported even on failure. Aborted
// and lost-device cases check bytes on a failed result.
struct Result {
    bool ok;
    DWORD error;
    DWORD bytes;
};

class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion in SetUp stops the test body. If openpty failed, h stays
        // INVALID_HANDLE_VALUE and TearDown skips the close.
        ASSERT_TRUE(pty.Ok()) << "openpty failed: " << strerror(errno);
        h = api.CreateFile(pty.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
    }
    void TearDown() override
    {
        // A test that closed the port itself through Close() has set h to INVALID_HANDLE_VALUE, so
        // the port is not closed a second time here.
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(api.CloseHandle(h));
        }
        // Checked after the close, so every test must leave api with no open port. A test that
        // opens further handles has to close them itself.
        EXPECT_EQ(api.OpenPortCount(), 0u);
    }

    // Ends the port here (the records the test holds are then complete).
    void Close()
    {
        // h is reset so that TearDown does not close again. A second CloseHandle on the same
        // handle fails with ERROR_INVALID_HANDLE, as CloseAbortsEverythingAndTheHandleIsGone
        // shows.
        ASSERT_TRUE(api.CloseHandle(h));
        h = INVALID_HANDLE_VALUE;
    }

    // The arguments follow the COMMTIMEOUTS field order: read interval, read multiplier, read
    // constant, write multiplier, write constant. The write values default to 0, which the tests
    // use as writes without a time-out.
    void SetTimeouts(DWORD interval, DWORD mult, DWORD constant, DWORD wmult = 0, DWORD wconst = 0)
    {
        ASSERT_TRUE(api.SetCommTimeouts(h, COMMTIMEOUTS{interval, mult, constant, wmult, wconst}));
    }

    COMSTAT Stat()
    {
        // Zero-initialised, so a failed ClearCommError (reported through EXPECT, not returned)
        // yields counts of 0. WaitQueued then keeps looking until its deadline.
        COMSTAT st{};
        EXPECT_TRUE(api.ClearCommError(h, nullptr, &st)) << api.GetLastError();
        return st;
    }

    bool Pending(Ov& o)
    {
        // A look without waiting. Only an operation still running fails with ERROR_IO_INCOMPLETE.
        // A completed one gives false here whether it succeeded or failed.
        DWORD n = 0;
        return !api.GetOverlappedResult(h, &o.ov, &n, false) &&
               api.GetLastError() == ERROR_IO_INCOMPLETE;
    }

    // Waits (bounded) for the operation of o to complete and returns its result.
    Result Finish(Ov& o, DWORD ms = 2000)
    {
        // This is only an expectation, so a time-out still goes on to query the result. That query
        // then fails and is returned as not ok together with its error.
        EXPECT_TRUE(o.Signalled(ms)) << "the operation did not complete in " << ms << " ms";
        DWORD n = 0;
        // A non-waiting query after the event was seen. n holds the bytes transferred even when ok
        // is false.
        const bool ok = api.GetOverlappedResult(h, &o.ov, &n, false);
        return {ok, ok ? 0 : api.GetLastError(), n};
    }

    // Waits until at least n bytes are queued, blocking on EV_RXCHAR between
    // looks. Leaves the comm mask at EV_RXCHAR.
    bool WaitQueued(DWORD n, DWORD ms = 2000)
    {
        // The deadline is fixed once, so the remaining time shrinks across loop turns.
        // ElapsedMs(end) is negative before the deadline: with ms 2000 and 500 ms gone it is
        // -1500, and left is 1500.
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        EXPECT_TRUE(api.SetCommMask(h, EV_RXCHAR));
        Ov o(api);
        DWORD events = 0;
        // The count is checked again after every event, because one EV_RXCHAR can report fewer
        // bytes than n. For example, 3 bytes may arrive first and the rest in a later batch.
        while (Stat().cbInQue < n) {
            const long long left = -ElapsedMs(end);
            if (left <= 0)
                return false;
            // A true return means an event from before the call completed the wait at once, and
            // the loop only looks at the count again. A pending wait is bounded by the time left.
            if (!api.WaitCommEvent(h, &events, &o.ov)) {
                if (api.GetLastError() != ERROR_IO_PENDING)
                    return false;
                if (!o.Signalled(static_cast<DWORD>(left))) {
                    api.SetCommMask(h, EV_RXCHAR); // ends the wait before o goes
                    // The count decides the result even after a time-out, so bytes that arrived
                    // right at the deadline still count as success.
                    return Stat().cbInQue >= n;
                }
            }
        }
        return true;
    }

    // Reads exactly n bytes (bounded by a total time-out) and returns what came.
    Bytes ReadBytes(DWORD n, DWORD ms = 2000)
    {
        // Only a total read time-out is set, so the read ends with all n bytes or with what came
        // after ms. Finish is given 2000 ms more than that, so the read's own time-out ends the
        // operation first.
        SetTimeouts(0, 0, ms);
        Bytes buf(n);
        Ov o(api);
        // Only an error other than ERROR_IO_PENDING gives up at once. A read that completes at
        // once and a pending one are both collected through Finish.
        if (!api.ReadFile(h, buf.data(), n, &o.ov) && api.GetLastError() != ERROR_IO_PENDING)
            return {};
        const Result r = Finish(o, ms + 2000);
        // A read cut by its time-out comes back shorter than n, and a failed one comes back empty.
        // Callers compare the vector with the expected bytes to see both.
        buf.resize(r.ok ? r.bytes : 0);
        return buf;
    }

    // Starts a write that the master, which never reads, cannot take in full.
    void StartBlockedWrite(const Bytes& data)
    {
        // The write must not complete at once. kBigWrite is far more than a pty takes, and the
        // master never reads, so the operation stays pending on wov.
        ASSERT_FALSE(api.WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &wov.ov));
        ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    }

    // Declared first, so it is destroyed last: after the three records, which close their events
    // through it, and after pty.
    PosixCommApi api;
    FarEnd pty;
    HANDLE h = INVALID_HANDLE_VALUE;
    // One record per kind of operation (read, write, event wait), so a test can keep one of each
    // pending at the same time.
    Ov rov{api}, wov{api}, eov{api};
};

// --- names and opening ---------------------------------------------------------

TEST(PosixCommNames, DevicePathForPort)
{
    // Absolute paths stay as given, even /tmp/COM1. COMn with n of 1 or more maps to
    // /dev/ttyS(n-1) without regard to case, so COM10 gives ttyS9 and com2 gives ttyS1. Every
    // other name gets /dev/ in front, including COM0, a bare COM, COM1a and COM-1.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"/dev/pts/7", "/dev/pts/7"},
        {"/tmp/COM1", "/tmp/COM1"},
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com2", "/dev/ttyS1"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},
        {"COM1a", "/dev/COM1a"},
        {"COM-1", "/dev/COM-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevicePathForPort(c.name), c.path) << c.name;
}

TEST(PosixCommNames, SystemCommApiIsOnePosixDriver)
{
    // The process-wide API is a PosixCommApi, and each call returns the same object.
    EXPECT_NE(dynamic_cast<PosixCommApi*>(&SystemCommApi()), nullptr);
    EXPECT_EQ(&SystemCommApi(), &SystemCommApi());
}

TEST(PosixCommOpen, FailuresReportTheCauseAndLeakNothing)
{
    PosixCommApi api;
    FarEnd pty;
    ASSERT_TRUE(pty.Ok());
    // mkstemp replaces the X characters and creates the file. Its descriptor is closed at once, so
    // only the path is used, as a file that opens but is no terminal.
    char regular[] = "/tmp/posix_comm_test_XXXXXX";
    const int rf = mkstemp(regular);
    ASSERT_GE(rf, 0);
    close(rf);

    // Taken before the failing opens, so the check at the end shows that neither the refused opens
    // nor the open and close that follow left a descriptor behind.
    const std::size_t fds = OpenDescriptorCount();
    const struct {
        std::string name;
        DWORD error;
    } cases[] = {
        {"/dev/posix-comm-test-missing", ENOENT},
        {"/dev/null", ENOTTY},
        {regular, ENOTTY},
    };
    // GetLastError carries the errno value: ENOENT for a missing path, and ENOTTY for /dev/null
    // and the regular file, which open but are not terminals.
    for (const auto& c : cases) {
        EXPECT_EQ(api.CreateFile(c.name), INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(api.GetLastError(), c.error) << c.name;
    }
    unlink(regular);

    const HANDLE h = api.CreateFile(pty.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
    // Held exclusively: root passes TIOCEXCL, so the flock is what refuses here.
    EXPECT_EQ(api.CreateFile(pty.path), INVALID_HANDLE_VALUE);
    // The second open is made by the same api in the same process and is still refused, with
    // EBUSY.
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EBUSY));
    ASSERT_TRUE(api.CloseHandle(h));

    // Closed means released: the device opens again.
    const HANDLE again = api.CreateFile(pty.path);
    // Once CloseHandle has returned, the lock on the device is gone, so a new open succeeds.
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
    EXPECT_TRUE(api.CloseHandle(again));
    EXPECT_EQ(OpenDescriptorCount(), fds);
}

TEST(PosixCommOpen, StartsRawAndReportsTheDeviceFormat)
{
    FarEnd pty;
    ASSERT_TRUE(pty.Ok());
    // FarSide reads the slave's settings through the master. The test starts from cooked settings
    // (canonical input, echo, signals, CR mapping, XON/XOFF, output processing) so that the port's
    // open must undo them.
    termios t = pty.FarSide();
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    // A pty keeps CSTOPB but forces CS8 without parity (the kernel's pty_set_termios).
    t.c_cflag = (t.c_cflag & ~CLOCAL) | CSTOPB;
    // The rate is set to 19200, which GetCommState must report back after the open.
    cfsetspeed(&t, B19200);
    // Setting the attributes through the master changes the pty seen by the slave that CreateFile
    // opens next.
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &t), 0);

    PosixCommApi api;
    const HANDLE h = api.CreateFile(pty.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
    DCB d{};
    ASSERT_TRUE(api.GetCommState(h, d));
    // GetCommState fills DCBlength with the same value MakeDcb writes, which lets later tests
    // compare whole DCBs with memcmp.
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.BaudRate, 19200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    // CSTOPB on the device reads back as TWOSTOPBITS with 8 data bits.
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    // IXON had been set on the device, but the open clears it (checked below). The DCB therefore
    // shows no flow control, only fBinary.
    EXPECT_EQ(d.Flags, fBinary);
    // The DCB's XON character comes from the device's VSTART slot, not from a fixed value.
    EXPECT_EQ(d.XonChar, static_cast<char>(t.c_cc[VSTART]));

    // After the open the line is raw: no line discipline, no input mapping or software flow
    // control, no output processing, receiver on and modem control off. The frame format is left
    // alone.
    const termios now = pty.FarSide();
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(now.c_cflag & CSTOPB, tcflag_t(CSTOPB)); // the format stays as the device had it
    EXPECT_TRUE(api.CloseHandle(h));
}

// --- line settings ---------------------------------------------------------------

DCB MakeDcb(DWORD rate, BYTE size, BYTE parity, BYTE stop, DWORD flags = fBinary)
{
    // Fields that are not set stay zero: XonLim, XoffLim, EvtChar and the rest. XonChar and
    // XoffChar are the same values as the kXon and kXoff constants used later.
    DCB d{};
    d.DCBlength = 28;
    d.BaudRate = rate;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    d.Flags = flags;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

TEST_F(PortTest, SetCommStateMapsTheDcbOntoTheDevice)
{
    // The cflag bits that the DCB's format and hardware flow control map onto.
    constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    // Ptys force CS8 and clear PARENB whatever is asked (the kernel's
    // pty_set_termios): those two are checked on the mapping, the rest on the device.
    constexpr tcflag_t kPtyKeeps = kLine & ~(CSIZE | PARENB);
    const struct {
        const char* name;
        DCB dcb;
        tcflag_t cflag; // within kLine
        tcflag_t iflag; // within INPCK|IXON|IXOFF
    } cases[] = {
        {"9600 8N1", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT), CS8, 0},
        {"115200 8E1", MakeDcb(115200, 8, EVENPARITY, ONESTOPBIT), CS8 | PARENB, 0},
        {"230400 7O2", MakeDcb(230400, 7, ODDPARITY, TWOSTOPBITS), CS7 | PARENB | PARODD | CSTOPB,
         0},
        {"76800 custom rate", MakeDcb(76800, 8, NOPARITY, ONESTOPBIT), CS8, 0},
        {"mark", MakeDcb(19200, 8, MARKPARITY, ONESTOPBIT), CS8 | PARENB | CMSPAR | PARODD, 0},
        {"space", MakeDcb(19200, 8, SPACEPARITY, ONESTOPBIT), CS8 | PARENB | CMSPAR, 0},
        {"5 bits 1.5 stop", MakeDcb(1200, 5, NOPARITY, ONE5STOPBITS), CS5 | CSTOPB, 0},
        {"6 bits", MakeDcb(4800, 6, NOPARITY, ONESTOPBIT), CS6, 0},
        {"CTS, parity check, XON/XOFF both ways",
         MakeDcb(57600, 8, EVENPARITY, ONESTOPBIT, fBinary | fOutxCtsFlow | fParity | fOutX | fInX),
         CS8 | PARENB | CRTSCTS, INPCK | IXON | IXOFF},
        {"RTS handshake",
         MakeDcb(38400, 8, NOPARITY, ONESTOPBIT,
                 fBinary | (RTS_CONTROL_HANDSHAKE << fRtsControlShift)),
         CS8 | CRTSCTS, 0},
        {"DTR and RTS on",
         MakeDcb(9600, 8, NOPARITY, ONESTOPBIT,
                 fBinary | (DTR_CONTROL_ENABLE << fDtrControlShift) |
                     (RTS_CONTROL_ENABLE << fRtsControlShift)),
         CS8, 0},
    };
    // Each row is checked twice: first the pure mapping from DCB to settings and back, then the
    // same DCB applied to the pty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posix::LineSettings mapped;
        // LineFromDcb returns false for a DCB it cannot map. Every row here is valid, so a refusal
        // ends the test.
        ASSERT_TRUE(posix::LineFromDcb(c.dcb, mapped));
        EXPECT_EQ(mapped.cflag & kLine, c.cflag);
        EXPECT_EQ(mapped.iflag & (INPCK | IXON | IXOFF), c.iflag);
        // Decoding the mapped settings must give back rate, size, parity and stop bits.
        // PARENB|CMSPAR|PARODD must return MARKPARITY, and CS5|CSTOPB must return ONE5STOPBITS
        // rather than TWOSTOPBITS.
        const DCB decoded = posix::DcbFromLine(mapped);
        EXPECT_EQ(decoded.BaudRate, c.dcb.BaudRate);
        EXPECT_EQ(decoded.ByteSize, c.dcb.ByteSize);
        EXPECT_EQ(decoded.Parity, c.dcb.Parity);
        EXPECT_EQ(decoded.StopBits, c.dcb.StopBits);

        // Every row is applied to the same open port in turn, so each row also checks that the
        // previous row's settings were replaced.
        ASSERT_TRUE(api.SetCommState(h, c.dcb)) << api.FormatMessage(api.GetLastError());
        const termios t = pty.FarSide();
        EXPECT_EQ(t.c_cflag & kPtyKeeps, c.cflag & kPtyKeeps);
        EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF), c.iflag);
        // VSTART and VSTOP on the device take the DCB's XonChar and XoffChar.
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        // The exact rate, through TCGETS2 on the master.
        posix::LineSettings far;
        // termios only carries Bxxx codes, so the exact rate is read through TCGETS2. This matters
        // for the 76800 row named custom rate.
        ASSERT_TRUE(posix::GetLineSettings(pty.master, far));
        EXPECT_EQ(far.rate, c.dcb.BaudRate);
        // The same rule as SetLineSettings: a rate with a standard code goes through that code,
        // any other through BOTHER.
        if (posix::IsStandardRate(c.dcb.BaudRate)) {
            EXPECT_NE(cfgetospeed(&t), speed_t(CBAUDEX)); // a Bxxx code, not BOTHER
        } else {
            EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(CBAUDEX)); // BOTHER
        }
        DCB back{};
        // The port must report byte for byte the DCB it was given. That holds even for 7O2, where
        // the pty forced CS8 without parity, so GetCommState does not just decode the device's
        // flags.
        ASSERT_TRUE(api.GetCommState(h, back));
        EXPECT_EQ(std::memcmp(&back, &c.dcb, sizeof back), 0);
    }
    const termios t = pty.FarSide();
    // The last row was 9600, and it stays on the device after the loop.
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

TEST_F(PortTest, RefusedSettingsChangeNothing)
{
    // A non-default state (7O2 at 230400 with output XON/XOFF), so that any change caused by a
    // refused DCB is visible.
    const DCB good = MakeDcb(230400, 7, ODDPARITY, TWOSTOPBITS, fBinary | fOutX);
    ASSERT_TRUE(api.SetCommState(h, good));
    const termios before = pty.FarSide();

    // Data bits outside 5 to 8, a parity code above SPACEPARITY, 1.5 stop bits with anything but 5
    // data bits, 2 stop bits with 5 data bits, an unknown stop code, and a rate of 0.
    const struct {
        const char* name;
        DCB dcb;
    } cases[] = {
        {"4 data bits", MakeDcb(9600, 4, NOPARITY, ONESTOPBIT)},
        {"9 data bits", MakeDcb(9600, 9, NOPARITY, ONESTOPBIT)},
        {"parity 5", MakeDcb(9600, 8, 5, ONESTOPBIT)},
        {"1.5 stop bits with 8 data bits", MakeDcb(9600, 8, NOPARITY, ONE5STOPBITS)},
        {"2 stop bits with 5 data bits", MakeDcb(9600, 5, NOPARITY, TWOSTOPBITS)},
        {"stop bits 3", MakeDcb(9600, 8, NOPARITY, 3)},
        {"rate 0", MakeDcb(0, 8, NOPARITY, ONESTOPBIT)},
    };
    // Each refusal fails with ERROR_INVALID_PARAMETER and changes neither the device nor the DCB
    // the port reports. Nothing is half applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(api.SetCommState(h, c.dcb));
        EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
        const termios t = pty.FarSide();
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        DCB back{};
        ASSERT_TRUE(api.GetCommState(h, back));
        EXPECT_EQ(std::memcmp(&back, &good, sizeof back), 0);
    }
}

// --- data and events -------------------------------------------------------------

TEST_F(PortTest, EveryByteValuePassesUnchangedBothWays)
{
    Bytes all(256);
    // All 256 values, including NUL, CR, LF and the XON/XOFF characters, which a non-raw line
    // would change or take out of the data.
    std::iota(all.begin(), all.end(), 0);

    // An exact count of 256 after the wait shows that no byte was added or dropped on the way in.
    ASSERT_TRUE(pty.WriteBytes(all));
    ASSERT_TRUE(WaitQueued(256));
    EXPECT_EQ(Stat().cbInQue, 256u);
    EXPECT_EQ(ReadBytes(256), all);
    EXPECT_EQ(Stat().cbInQue, 0u);

    // 256 bytes fit in the pty, so the write completes at once. Finish still reads its count from
    // the record.
    EXPECT_TRUE(api.WriteFile(h, all.data(), 256, &wov.ov)) << api.GetLastError();
    EXPECT_EQ(Finish(wov).bytes, 256u);
    EXPECT_EQ(pty.ReadBytes(256), all);
}

TEST_F(PortTest, NullBytesAreDroppedWhenAsked)
{
    // With fNull the NUL bytes are dropped on input. Reading exactly 3 bytes shows the queue held
    // only a, b and c.
    ASSERT_TRUE(api.SetCommState(h, MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, fBinary | fNull)));
    ASSERT_TRUE(pty.WriteBytes(Bytes{'a', 0, 'b', 0, 0, 'c'}));
    EXPECT_EQ(ReadBytes(3), (Bytes{'a', 'b', 'c'}));
}

TEST_F(PortTest, ReceivedBytesRaiseRxCharAndTheEventCharRxFlag)
{
    // EvtChar is the byte that raises EV_RXFLAG. Any received byte raises EV_RXCHAR.
    DCB d = MakeDcb(9600, 8, NOPARITY, ONESTOPBIT);
    d.EvtChar = '\n';
    ASSERT_TRUE(api.SetCommState(h, d));
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR | EV_RXFLAG));

    const struct {
        const char* data;
        DWORD events;
    } cases[] = {
        {"abc", EV_RXCHAR},
        {"x\n", EV_RXCHAR | EV_RXFLAG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // A non-zero start value, so the check below shows that the completed wait wrote the mask.
        DWORD events = 0xdead;
        // Each wait starts pending. No bytes have come yet in the first row, and the previous
        // row's bytes are purged before the second.
        ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
        ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(pty.WriteBytes(c.data));
        const Result r = Finish(eov);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(events, c.events);
        // The bytes are never read, so they are purged. The next row's wait then starts from an
        // empty queue.
        ASSERT_TRUE(api.PurgeComm(h, PURGE_RXCLEAR));
    }
}

TEST_F(PortTest, EventsBetweenWaitsAreKeptAndSetCommMaskEndsAWait)
{
    DWORD events = 0;
    // A fresh port has an empty mask, and a wait with no mask is refused at once instead of
    // staying pending for ever.
    EXPECT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER) << "a wait needs a mask";

    // An event from before the wait completes it at once.
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR | EV_TXEMPTY));
    // A write that completes at once raises EV_TXEMPTY while no wait is pending. The port keeps
    // the event, so the next wait returns true at once.
    ASSERT_TRUE(api.WriteFile(h, "ok", 2, &wov.ov));
    EXPECT_TRUE(api.WaitCommEvent(h, &events, &eov.ov));
    EXPECT_EQ(events, EV_TXEMPTY);
    ASSERT_TRUE(pty.WriteBytes("x"));
    // WaitCommInput returns once input is queued. By then EV_RXCHAR has been recorded, so the next
    // wait again completes at once.
    ASSERT_TRUE(api.WaitCommInput(h, 2000));
    EXPECT_TRUE(api.WaitCommEvent(h, &events, &eov.ov));
    EXPECT_EQ(events, EV_RXCHAR);

    // The history is empty now: the next wait stays pending, and a second wait
    // is refused without touching the first.
    events = 0xdead;
    // Both events were delivered, so this wait stays pending and its record is the one a second
    // wait must not disturb.
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    Ov second(api);
    DWORD other = 0;
    // Only one wait per port at a time. The refusal leaves the first wait pending and its event
    // unsignalled.
    EXPECT_FALSE(api.WaitCommEvent(h, &other, &second.ov));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Pending(eov));
    EXPECT_FALSE(eov.Signalled(100));

    // SetCommMask ends the wait with no events and forgets the history.
    ASSERT_TRUE(pty.WriteBytes("y"));
    // The byte completes the pending wait normally, with EV_RXCHAR written into the mask the first
    // wait was given.
    ASSERT_EQ(Finish(eov).ok, true);
    EXPECT_EQ(events, EV_RXCHAR);
    ASSERT_TRUE(api.WriteFile(h, "ok", 2, &wov.ov)); // EV_TXEMPTY into the history
    // The new mask would include the EV_TXEMPTY just recorded, but setting a mask drops the
    // history, so the next wait stays pending.
    ASSERT_TRUE(api.SetCommMask(h, EV_TXEMPTY | EV_RXFLAG));
    events = 0xdead;
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov)) << "SetCommMask clears the history";
    // Changing the mask while a wait is pending completes that wait successfully with events 0.
    ASSERT_TRUE(api.SetCommMask(h, EV_RXFLAG));
    const Result r = Finish(eov);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(events, 0u);

    // Events outside the mask do not end a wait.
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    // With EV_RXFLAG alone in the mask and no EvtChar set, these bytes raise only EV_RXCHAR. The
    // wait stays pending until CancelIoEx ends it as aborted.
    ASSERT_TRUE(pty.WriteBytes("abc"));
    EXPECT_FALSE(eov.Signalled(150));
    EXPECT_TRUE(api.CancelIoEx(h, &eov.ov)) << "CancelIoEx ends a wait too";
    EXPECT_EQ(Finish(eov).error, ERROR_OPERATION_ABORTED);
}

// --- read time-outs --------------------------------------------------------------

TEST_F(PortTest, ReadTimeoutsFollowCommTimeoutsRules)
{
    // Worked rows: a multiplier of 20 per byte for a 10-byte read gives a 200 ms total, although 3
    // bytes are queued. A 60 ms interval with 3 queued and nothing more ends 60 ms later. MAXDWORD
    // interval with zero totals returns at once with whatever is queued, even nothing.
    const struct {
        const char* name;
        COMMTIMEOUTS t;
        DWORD queued, count;
        bool atOnce;
        DWORD bytes;
        long long minMs; // for reads that wait
    } cases[] = {
        {"queued bytes satisfy the read", {0, 0, 0, 0, 0}, 5, 5, true, 5, 0},
        {"MAXDWORD interval returns what is queued", {MAXDWORD, 0, 0, 0, 0}, 3, 10, true, 3, 0},
        {"MAXDWORD interval on an empty queue", {MAXDWORD, 0, 0, 0, 0}, 0, 10, true, 0, 0},
        {"any-byte read with a byte queued", {MAXDWORD, MAXDWORD, 1000, 0, 0}, 3, 10, true, 3, 0},
        {"total time-out ends with what came", {0, 0, 150, 0, 0}, 3, 10, false, 3, 150},
        {"multiplier counts per requested byte", {0, 20, 0, 0, 0}, 3, 10, false, 3, 200},
        {"interval runs from the queued bytes", {60, 0, 0, 0, 0}, 3, 10, false, 3, 60},
    };
    // 16 bytes are enough for every row, since at most 5 are queued.
    const Bytes data = Pattern(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty input queue, so it is not affected by the bytes of the row
        // before.
        ASSERT_TRUE(api.PurgeComm(h, PURGE_RXCLEAR));
        if (c.queued) {
            ASSERT_TRUE(pty.WriteBytes(Bytes(data.begin(), data.begin() + c.queued)));
            // The bytes must be in the port's queue before the read starts, or an at-once read
            // could find fewer of them.
            ASSERT_TRUE(WaitQueued(c.queued));
        }
        ASSERT_TRUE(api.SetCommTimeouts(h, c.t));
        Bytes buf(c.count);
        const auto start = Clock::now();
        // The read must complete at once exactly for the rows marked atOnce, and otherwise be
        // pending.
        const bool done = api.ReadFile(h, buf.data(), c.count, &rov.ov);
        EXPECT_EQ(done, c.atOnce);
        if (!done) {
            EXPECT_EQ(api.GetLastError(), ERROR_IO_PENDING);
            EXPECT_TRUE(Pending(rov));
        }
        // Both kinds are collected the same way, and every row ends successfully, including the
        // ones cut by a time-out.
        const Result r = Finish(rov);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, c.bytes);
        // The bytes returned are the queued prefix of the pattern, in order.
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + r.bytes, data.begin()));
        if (!c.atOnce) {
            // A waiting read must last at least its time-out and end within a second after it.
            EXPECT_GE(ElapsedMs(start), c.minMs);
            EXPECT_LT(ElapsedMs(start), c.minMs + 1000);
        }
    }
}

TEST_F(PortTest, ReadWithoutTimeoutsWaitsForAllItsBytes)
{
    // All zero means no read time-out, so a read waits until it has all its bytes.
    SetTimeouts(0, 0, 0);
    const Bytes data = Pattern(10);
    ASSERT_TRUE(pty.WriteBytes(Bytes(data.begin(), data.begin() + 3)));
    ASSERT_TRUE(WaitQueued(3));
    Bytes buf(10);
    ASSERT_FALSE(api.ReadFile(h, buf.data(), 10, &rov.ov));
    ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    // 3 of 10 bytes are queued and no time-out is set, so the read must not complete.
    EXPECT_FALSE(rov.Signalled(150));
    Ov second(api);
    Bytes other(4);
    // A second read is refused while one is pending, and the first keeps running untouched.
    EXPECT_FALSE(api.ReadFile(h, other.data(), 4, &second.ov));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER) << "one read at a time";
    EXPECT_TRUE(Pending(rov));

    // The caller blocks in GetOverlappedResult while the rest arrives.
    auto result = std::async(std::launch::async, [&] {
        DWORD n = 0;
        const bool ok = api.GetOverlappedResult(h, &rov.ov, &n, true);
        return std::pair(ok, n);
    });
    // Gives the other thread time to block before the 7 missing bytes are written.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pty.WriteBytes(Bytes(data.begin() + 3, data.end())));
    if (result.wait_for(2s) != std::future_status::ready) {
        ADD_FAILURE() << "GetOverlappedResult did not return";
        // If the waiter is stuck, closing the port ends its wait, so that result.get below cannot
        // hang the test.
        Close(); // ends the wait
    }
    const auto [ok, n] = result.get();
    EXPECT_TRUE(ok);
    // 3 bytes were queued before the read and 7 came later, and all 10 come back in pattern order.
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(buf, data);
}

TEST_F(PortTest, AnyByteReadReturnsWithTheFirstByte)
{
    // MAXDWORD interval and multiplier with a total constant: the read waits up to 3000 ms for a
    // first byte and returns as soon as one comes.
    SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    std::uint8_t buf[8];
    const auto start = Clock::now();
    ASSERT_FALSE(api.ReadFile(h, buf, sizeof buf, &rov.ov));
    ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pty.WriteBytes("z"));
    const Result r = Finish(rov);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 1u);
    EXPECT_EQ(buf[0], 'z');
    // Well under the 3000 ms constant, which shows that the byte, not the time-out, ended the
    // read.
    EXPECT_LT(ElapsedMs(start), 1500);
}

// --- input queue -----------------------------------------------------------------

TEST_F(PortTest, FullInputQueueLosesNothing)
{
    // An input queue of size 0 is refused.
    EXPECT_FALSE(api.SetupComm(h, 0, 128));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(api.SetupComm(h, 128, 128));
    // The 1000 bytes from the far end fill the 128-byte queue, and this event must fire for that.
    ASSERT_TRUE(api.SetCommMask(h, EV_RX80FULL));
    DWORD events = 0;
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));

    const Bytes data = Pattern(1000);
    ASSERT_TRUE(pty.WriteBytes(data));
    EXPECT_TRUE(Finish(eov).ok);
    EXPECT_EQ(events, EV_RX80FULL);
    // The rest of the 1000 bytes wait in the pty, not in the port, so the queue holds exactly its
    // size.
    ASSERT_TRUE(WaitQueued(128));
    // CPU time over a 200 ms sleep shows whether the driver thread loops while the queue is full
    // and the device still has bytes.
    const double cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.1) << "the driver thread spins on the full queue";
    EXPECT_EQ(Stat().cbInQue, 128u) << "the driver took more than the queue holds";

    Bytes got;
    // 10 reads of 100 bytes. After the first read 28 bytes are left, and the driver must refill up
    // to 128 from the pty.
    while (got.size() < data.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(100, data.size() - got.size()));
        const Bytes chunk = ReadBytes(want);
        ASSERT_EQ(chunk.size(), want) << "after " << got.size() << " bytes";
        got.insert(got.end(), chunk.begin(), chunk.end());
        EXPECT_LE(Stat().cbInQue, 128u);
    }
    // All 1000 bytes arrive in order, so the bytes held back while the queue was full were left in
    // the device, not dropped.
    EXPECT_EQ(got, data);
}

TEST_F(PortTest, BytesKeepTheirOrderWhenSeveralThreadsTakeThem)
{
    // The device is read by whoever looks first: a thread blocked on an event
    // wait, queue counts on another thread, and the reads here.
    ASSERT_TRUE(api.SetupComm(h, 512, 512));
    const Bytes data = Pattern(256 * 1024);
    std::atomic<bool> stop{false};
    // A wait bounded to 50 ms per turn, so the thread sees stop. The mask set to 0 at the end
    // completes its last wait before o is destroyed.
    std::thread events([&] {
        ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
        Ov o(api);
        DWORD mask = 0;
        while (!stop) {
            if (!api.WaitCommEvent(h, &mask, &o.ov) && api.GetLastError() != ERROR_IO_PENDING)
                return;
            o.Signalled(50);
        }
        api.SetCommMask(h, 0);
    });
    std::thread counter([&] {
        // Asks for the counts in a tight loop, which moves device bytes into the queue in
        // competition with the reads.
        COMSTAT st;
        while (!stop && api.ClearCommError(h, nullptr, &st))
            std::this_thread::yield();
    });
    // The far end pushes 256 KiB within 10 s while the reads below take it.
    std::thread writer([&] { EXPECT_TRUE(pty.WriteBytes(data, 10s)); });
    Bytes got;
    const auto end = Clock::now() + 20s;
    // Reads of up to 700 bytes with a 200 ms total time-out each, bounded to 20 s overall. A read
    // that comes back short or empty only means another turn.
    while (got.size() < data.size() && Clock::now() < end) {
        const Bytes chunk = ReadBytes(
            static_cast<DWORD>(std::min<std::size_t>(700, data.size() - got.size())), 200);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    // The helper threads stop only after the reads, so they compete with the reads until the last
    // byte.
    stop = true;
    writer.join();
    counter.join();
    events.join();
    // The count is checked first, so a byte-by-byte comparison is never made on vectors of
    // different sizes.
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes out of order or changed";
}

TEST_F(PortTest, PurgeRxClearEmptiesTheQueue)
{
    ASSERT_TRUE(pty.WriteBytes("stale"));
    ASSERT_TRUE(WaitQueued(5));
    // PURGE_RXCLEAR drops what is queued, and the counts show 0 at once.
    ASSERT_TRUE(api.PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_EQ(Stat().cbInQue, 0u);
    ASSERT_TRUE(pty.WriteBytes("new"));
    // Only the bytes written after the purge are read.
    EXPECT_EQ(ReadBytes(3), (Bytes{'n', 'e', 'w'}));
}

// --- writes ------------------------------------------------------------------------

constexpr std::size_t kBigWrite = 256 * 1024; // far more than a pty takes

// 256 KiB, so that a write always stays pending while the master does not read.
TEST_F(PortTest, BlockedWriteStaysPendingUntilTheFarSideReads)
{
    const Bytes data = Pattern(kBigWrite);
    StartBlockedWrite(data);
    // All time-outs are zero, so nothing ends the write while the pty stays full.
    EXPECT_FALSE(wov.Signalled(150)) << "no write time-out: the write waits";
    // Part of the write went into the pty, so the output queue holds more than 0 and less than the
    // whole.
    const DWORD queued = Stat().cbOutQue;
    EXPECT_GT(queued, 0u);
    EXPECT_LT(queued, kBigWrite);

    // More queued than the limit: the wait runs into its time-out; below the
    // limit it returns at once (the driver thread feeds the device).
    auto start = Clock::now();
    // WaitCommOutputRoom returns true also when its time runs out. The elapsed time shows the wait
    // lasted its full 150 ms, because the queue stayed above 100 bytes.
    EXPECT_TRUE(api.WaitCommOutputRoom(h, 100, 150));
    EXPECT_GE(ElapsedMs(start), 150);
    start = Clock::now();
    // A limit of 1 << 20 is above what is queued, so the wait returns at once.
    EXPECT_TRUE(api.WaitCommOutputRoom(h, 1 << 20, 2000));
    EXPECT_LT(ElapsedMs(start), 100);

    // Reading the far end lets the driver finish the write. The record then reports all 256 KiB,
    // and the data arrives in order.
    const Bytes far = pty.ReadBytes(kBigWrite, 5s);
    const Result r = Finish(wov);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, kBigWrite);
    EXPECT_TRUE(far == data) << "got " << far.size() << " bytes";
    EXPECT_EQ(Stat().cbOutQue, 0u);
    start = Clock::now();
    // With the queue empty and the pty drained there is room at once.
    EXPECT_TRUE(api.WaitCommOutputRoom(h, 4096, 2000));
    EXPECT_LT(ElapsedMs(start), 1000) << "room and a writable device";
}

TEST_F(PortTest, WriteTimeoutCompletesWithAShortCount)
{
    // Only a write total constant of 150 ms: the write ends then with what the pty took.
    SetTimeouts(0, 0, 0, 0, 150);
    const auto start = Clock::now();
    StartBlockedWrite(Pattern(kBigWrite));
    const Result r = Finish(wov);
    EXPECT_TRUE(r.ok) << "a write time-out is no failure";
    // The pty takes part but not all of 256 KiB, so the count lies strictly between 0 and the full
    // size.
    EXPECT_GT(r.bytes, 0u);
    EXPECT_LT(r.bytes, kBigWrite);
    EXPECT_GE(ElapsedMs(start), 150);
}

TEST_F(PortTest, AWriteWithoutAnEventIsFinishedForItsWaiter)
{
    // Such a write is waited for in GetOverlappedResult; the waiter writes the
    // rest as the device takes it, within the write's time-out.
    struct Case {
        const char* what;
        // Zero means no write time-out, as in SetTimeouts.
        DWORD timeoutMs;   // total write time-out, 0 = none
        bool farSideReads; // the master reads while the write waits
        bool askFirst;     // a look without waiting first (the driver takes over)
    };
    const Case cases[] = {
        {"all of it", 0, true, false},
        {"all of it, after a look", 0, true, true},
        {"cut at the time-out", 200, false, false},
    };
    const Bytes data = Pattern(kBigWrite);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTimeouts(0, 0, 0, 0, c.timeoutMs);
        // A record without an event. Completion can only be learnt through GetOverlappedResult,
        // whose waiting call writes the rest itself.
        OVERLAPPED ov{};
        ASSERT_FALSE(api.WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &ov));
        ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
        DWORD n = 0;
        if (c.askFirst) {
            // A look without waiting first, which must report the write as incomplete and leave it
            // to the later waiting call.
            EXPECT_FALSE(api.GetOverlappedResult(h, &ov, &n, false));
            EXPECT_EQ(api.GetLastError(), ERROR_IO_INCOMPLETE);
        }
        std::future<Bytes> far;
        if (c.farSideReads)
            far = std::async(std::launch::async, [&] { return pty.ReadBytes(data.size(), 10s); });
        const auto start = Clock::now();
        // True also for the row cut at the time-out, since a write time-out completes with a short
        // count and is no failure.
        EXPECT_TRUE(api.GetOverlappedResult(h, &ov, &n, true));
        if (c.farSideReads) {
            EXPECT_EQ(n, data.size());
            EXPECT_TRUE(far.get() == data);
        } else {
            EXPECT_GT(n, 0u);
            EXPECT_LT(n, data.size());
            EXPECT_GE(ElapsedMs(start), 150);
            EXPECT_LT(ElapsedMs(start), 2000);
            // The row's leftovers are dropped from the output queue and drained from the pty, so
            // nothing reaches a following row.
            ASSERT_TRUE(api.PurgeComm(h, PURGE_TXCLEAR));
            pty.ReadBytes(data.size(), 100ms); // what got through before the time-out
        }
    }
}

TEST_F(PortTest, AWriteWithoutAnEventEndsForItsWaiterWhenCancelledElsewhere)
{
    // No write time-out, so only the cancel from the other thread can end the wait.
    SetTimeouts(0, 0, 0);
    const Bytes data = Pattern(kBigWrite);
    OVERLAPPED ov{};
    ASSERT_FALSE(api.WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &ov));
    std::thread cancel([&] {
        std::this_thread::sleep_for(150ms);
        EXPECT_TRUE(api.CancelIoEx(h, &ov));
    });
    const auto start = Clock::now();
    DWORD n = 0;
    // The waiting call must see the cancel made on another thread and fail with
    // ERROR_OPERATION_ABORTED.
    EXPECT_FALSE(api.GetOverlappedResult(h, &ov, &n, true));
    EXPECT_EQ(api.GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_LT(ElapsedMs(start), 1500) << "the waiter did not notice the cancel";
    cancel.join();
    // The pty took part of the write before the cancel, and the count reports that part.
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
}

TEST_F(PortTest, WritesFromSeveralThreadsGoOutWholeAndInTheirOrder)
{
    // Each write is taken whole or refused while another is pending; none is
    // lost, cut into by another thread's bytes or left without completion.
    SetTimeouts(0, 0, 0, 0, 0);
    // 2 threads × 150 messages × 4096 bytes makes 1,228,800 bytes in all.
    constexpr std::size_t kMsg = 4096;
    constexpr int kEach = 150;
    auto message = [](int thread, int seq) {
        // Byte 0 is the thread, bytes 1 and 2 the sequence number low byte first, and the rest
        // thread*100 + seq%100 truncated to 8 bits. Thread 2, seq 99 gives 299, which becomes 43.
        Bytes m(kMsg, static_cast<std::uint8_t>(thread * 100 + seq % 100));
        m[0] = static_cast<std::uint8_t>(thread);
        m[1] = static_cast<std::uint8_t>(seq & 0xFF);
        m[2] = static_cast<std::uint8_t>(seq >> 8);
        return m;
    };
    std::atomic<bool> writersDone{false};
    Bytes received;
    // Reads until a read finds nothing after the writers have finished, so all bytes are taken
    // before the size check.
    std::thread far([&] {
        while (true) {
            const Bytes chunk = pty.ReadBytes(kMsg, 50ms);
            received.insert(received.end(), chunk.begin(), chunk.end());
            if (chunk.empty() && writersDone)
                return;
        }
    });
    auto writer = [&](int thread) {
        Ov o(api);
        for (int seq = 0; seq < kEach;) {
            const Bytes m = message(thread, seq);
            // A message completed at once counts as sent.
            if (api.WriteFile(h, m.data(), static_cast<DWORD>(m.size()), &o.ov)) {
                ++seq;
                continue;
            }
            const DWORD err = api.GetLastError();
            // The sequence number is not advanced, so the same message is tried again a moment
            // later.
            if (err == ERROR_INVALID_PARAMETER) { // the other thread's write is pending
                std::this_thread::sleep_for(1ms);
                continue;
            }
            ASSERT_EQ(err, ERROR_IO_PENDING);
            const Result r = Finish(o, 5000);
            ASSERT_TRUE(r.ok);
            // A write that was waited for must complete with all 4096 bytes, never a part.
            ASSERT_EQ(r.bytes, kMsg);
            ++seq;
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    writersDone = true;
    far.join();
    ASSERT_EQ(received.size(), 2 * kEach * kMsg);
    int next[3] = {0, 0, 0};
    // The received bytes are checked in 4096-byte blocks. A message cut into by the other thread
    // puts a wrong header or fill into some block.
    for (std::size_t at = 0; at < received.size(); at += kMsg) {
        const int thread = received[at];
        ASSERT_TRUE(thread == 1 || thread == 2) << "at " << at;
        const int seq = received[at + 1] | received[at + 2] << 8;
        // Per thread, the sequence numbers must come in order without gaps.
        ASSERT_EQ(seq, next[thread]) << "thread " << thread << " at " << at;
        const Bytes m = message(thread, seq);
        ASSERT_TRUE(std::equal(m.begin(), m.end(), received.begin() + static_cast<long>(at)))
            << "message " << seq << " of thread " << thread << " is not whole";
        ++next[thread];
    }
}

// Small writes one right after the other, as a program sends a burst of short
// messages; each is waited for as the component does (a record without an
// event, GetOverlappedResult waiting).
void SendMessages(PosixCommApi& api, HANDLE h, int count, std::size_t size)
{
    for (int i = 0; i < count; ++i) {
        // Message i is size bytes of value i, truncated to 8 bits, so each message is recognisable
        // in the stream.
        Bytes m(size, static_cast<std::uint8_t>(i));
        OVERLAPPED ov{};
        DWORD n = 0;
        // A write may complete at once or be pending. Either way the waiting GetOverlappedResult
        // must report the whole message.
        if (!api.WriteFile(h, m.data(), static_cast<DWORD>(m.size()), &ov)) {
            ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
        }
        ASSERT_TRUE(api.GetOverlappedResult(h, &ov, &n, true));
        ASSERT_EQ(n, size);
    }
}

Bytes Messages(int count, std::size_t size)
{
    // The expected stream: count runs of size bytes, run i filled with i as a byte.
    Bytes all;
    for (int i = 0; i < count; ++i)
        all.insert(all.end(), size, static_cast<std::uint8_t>(i));
    return all;
}

TEST_F(PortTest, ABurstOfSmallWritesGoesOutWholeInFewSystemCalls)
{
    // A negative count means the probe cannot read write calls, and the test is skipped instead of
    // failing.
    if (WriteCallCount() < 0)
        GTEST_SKIP() << "the kernel does not count write system calls (/proc/self/io)";
    SetTimeouts(0, 0, 0, 0, 0);
    constexpr int kCount = 1000;
    constexpr std::size_t kSize = 64;
    // The far end takes the 64,000 bytes while they are sent, so the writes never block on a full
    // pty.
    auto far = std::async(std::launch::async, [&] { return pty.ReadBytes(kCount * kSize, 10s); });
    const long long before = WriteCallCount();
    SendMessages(api, h, kCount, kSize);
    // Everything accepted goes out for a thread that waits for the queue to empty.
    EXPECT_TRUE(api.WaitCommOutputRoom(h, 1, 2000));
    EXPECT_EQ(Stat().cbOutQue, 0u);
    const long long writes = WriteCallCount() - before;
    EXPECT_TRUE(far.get() == Messages(kCount, kSize)) << "messages lost, cut or out of order";
    // Fewer than 250 write calls for 1000 messages, so the messages must have been sent out in
    // batches.
    EXPECT_LT(writes, kCount / 4) << "the messages went out one write() each";
}

TEST_F(PortTest, WhatABurstLeftQueuedGoesOutWithoutAnotherCall)
{
    // Two quick writes, then nothing more from the writer: the queued one must
    // reach the device by itself. And a close right after a burst sends it too.
    SetTimeouts(0, 0, 0, 0, 0);
    SendMessages(api, h, 2, 8);
    // No further call is made after the two messages, yet all 16 bytes arrive within a second.
    EXPECT_EQ(pty.ReadBytes(16, 1s), Messages(2, 8));
    EXPECT_EQ(Stat().cbOutQue, 0u);

    // A short read of the master with its result ignored, so the next burst starts with the pty
    // drained.
    pty.ReadBytes(1, 50ms);
    SendMessages(api, h, 50, 64);
    Close();
    // 50 × 64 = 3200 bytes. The close right after the burst must still send all of them.
    EXPECT_TRUE(pty.ReadBytes(50 * 64, 2s) == Messages(50, 64)) << "the close dropped bytes";
}

TEST_F(PortTest, AReaderWaitingForInputTakesTheRepliesWithoutWakingTheEventWatcher)
{
    // Request and reply, the caller waiting for each reply itself, a thread
    // blocked on an event wait beside it: the caller takes every reply, and the
    // watcher learns of the events without being woken for each of them.
    if (ThreadSleepCount() < 0)
        GTEST_SKIP() << "the kernel does not report a thread's context switches";
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
    SetTimeouts(0, 0, 0, 0, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> completions{0};
    std::atomic<long long> watcherSleeps{-1};
    std::promise<void> watching;
    // Counts its own sleeps around the loop and the completions that carry EV_RXCHAR. It announces
    // its first pending wait so that the trips start only once it is blocked.
    std::thread watcher([&] {
        Ov o(api);
        DWORD mask = 0;
        bool first = true;
        const long long start = ThreadSleepCount();
        while (!stop) {
            if (!api.WaitCommEvent(h, &mask, &o.ov)) {
                ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
                if (first)
                    watching.set_value();
                first = false;
                ASSERT_EQ(api.WaitForSingleObject(o.ov.hEvent, INFINITE), WAIT_OBJECT_0);
            }
            if (mask & EV_RXCHAR)
                ++completions;
        }
        watcherSleeps = ThreadSleepCount() - start;
    });
    watching.get_future().wait();
    // For each request byte from the port, the far end answers with a 16-byte pattern.
    std::thread echo([&] {
        while (!stop) {
            const Bytes request = pty.ReadBytes(1, 100ms);
            if (!request.empty())
                pty.WriteBytes(Pattern(16));
        }
    });
    constexpr int kTrips = 300;
    // Each trip sends 1 byte, waits for input and reads the 16-byte reply itself, 300 times in
    // all.
    for (int i = 0; i < kTrips; ++i) {
        SendMessages(api, h, 1, 1);
        ASSERT_TRUE(api.WaitCommInput(h, 2000));
        ASSERT_EQ(ReadBytes(16), Pattern(16)) << "reply " << i;
    }
    // (That each reply reaches the watcher in time is the component test
    // EveryReplyThatTheCallerReadsItselfIsDelivered.)
    std::this_thread::sleep_for(50ms);
    stop = true;
    // stop is already set, so the completed wait lets the watcher leave its loop.
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR)); // ends the watcher's wait
    watcher.join();
    echo.join();
    EXPECT_GT(completions, 0) << "the replies' events never reached the watcher";
    // The sleep bound is checked only when SleepsAreOwnWaits holds. Fewer than 150 sleeps in 300
    // trips means the watcher was not woken for each reply.
    if (SleepsAreOwnWaits) {
        EXPECT_LT(watcherSleeps, kTrips / 2) << "the watcher was woken for the replies";
    }
}

TEST_F(PortTest, AWaitForRoomThatEndsHandsThePendingWriteBackToTheDriver)
{
    // While a thread waits for room it writes the queue out itself; when its
    // wait times out, the driver thread must go on with the pending write.
    const Bytes data = Pattern(kBigWrite);
    StartBlockedWrite(data);
    // 100 ms is not enough to empty 256 KiB while the master does not read, so the wait ends by
    // its time-out with the write still pending.
    EXPECT_TRUE(api.WaitCommOutputRoom(h, 1, 100));
    EXPECT_TRUE(Pending(wov));
    // Only the driver thread can finish the write now. The far end's read of all 256 KiB and the
    // complete count show that it did.
    const Bytes far = pty.ReadBytes(kBigWrite, 5s);
    const Result r = Finish(wov, 3000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, kBigWrite);
    EXPECT_TRUE(far == data) << "got " << far.size() << " bytes";
}

TEST_F(PortTest, AWatcherOfAFullQueueTakesTheNextBytesOnceAReadMakesRoom)
{
    // Queue of 16 and 32 bytes sent: 16 are queued and the other 16 stay in the pty.
    ASSERT_TRUE(api.SetupComm(h, 16, 16));
    const Bytes data = Pattern(32);
    ASSERT_TRUE(pty.WriteBytes(data));
    ASSERT_TRUE(WaitQueued(16));
    DWORD events = 0;
    // WaitQueued left the mask at EV_RXCHAR, so the events of the first 16 bytes are already
    // recorded, and this wait returns them at once.
    ASSERT_TRUE(api.WaitCommEvent(h, &events, &eov.ov)); // the first 16 bytes' events
    // The second wait finds no history and the queue full, so it stays pending.
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    // The wait is watched from another thread, which finds the queue full.
    auto watched = std::async(std::launch::async,
                              [&] { return api.WaitForSingleObject(eov.ov.hEvent, 3000); });
    std::this_thread::sleep_for(100ms);
    // Reading 16 bytes makes room. The driver must then take the next 16, raise EV_RXCHAR and wake
    // the other thread.
    EXPECT_EQ(ReadBytes(16), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(watched.get(), WAIT_OBJECT_0) << "room did not wake the watcher";
    EXPECT_EQ(events, DWORD{EV_RXCHAR});
    EXPECT_EQ(ReadBytes(16), Bytes(data.begin() + 16, data.end()));
}

TEST_F(PortTest, AbortEndsAPendingOperationWithTheBytesSoFar)
{
    // Write rows abort a blocked write, once through CancelIoEx on its record, once through
    // CancelIoEx for everything and once through a purge that also clears the output queue. Read
    // rows abort a read holding two of its 100 bytes.
    enum Op { Read, Write };
    const struct {
        const char* name;
        Op op;
        std::function<bool(CommApi&, HANDLE, OVERLAPPED*)> abort;
    } cases[] = {
        {"CancelIoEx(write)", Write,
         [](CommApi& a, HANDLE h, OVERLAPPED* o) { return a.CancelIoEx(h, o); }},
        {"CancelIoEx(all) on a write", Write,
         [](CommApi& a, HANDLE h, OVERLAPPED*) { return a.CancelIoEx(h, nullptr); }},
        {"PURGE_TXABORT", Write,
         [](CommApi& a, HANDLE h, OVERLAPPED*) {
             return a.PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
         }},
        {"CancelIoEx(read)", Read,
         [](CommApi& a, HANDLE h, OVERLAPPED* o) { return a.CancelIoEx(h, o); }},
        {"PURGE_RXABORT", Read,
         [](CommApi& a, HANDLE h, OVERLAPPED*) { return a.PurgeComm(h, PURGE_RXABORT); }},
    };
    // No time-outs, so only the abort can end the pending operation.
    SetTimeouts(0, 0, 0);
    const Bytes data = Pattern(kBigWrite);
    Bytes buf(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row works on the record of its own kind.
        Ov& o = c.op == Write ? wov : rov;
        if (c.op == Write) {
            StartBlockedWrite(data);
        } else {
            // The read takes "ab" before the event reports it.
            ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
            DWORD events = 0;
            ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
            // The read is started after the event wait, so the wait's completion means "ab" is in
            // the port before the abort comes.
            ASSERT_FALSE(api.ReadFile(h, buf.data(), 100, &o.ov));
            ASSERT_TRUE(pty.WriteBytes("ab"));
            ASSERT_TRUE(Finish(eov).ok);
        }
        // The write cannot finish and the read has 2 of 100 bytes, so each is still pending when
        // the abort comes.
        EXPECT_TRUE(Pending(o));
        const auto start = Clock::now();
        EXPECT_TRUE(c.abort(api, h, &o.ov));
        // The abort must end the operation within 500 ms, as failed with ERROR_OPERATION_ABORTED.
        const Result r = Finish(o, 500);
        EXPECT_LT(ElapsedMs(start), 500);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_OPERATION_ABORTED);
        if (c.op == Write) {
            // An aborted write reports what the pty took before the abort.
            EXPECT_GT(r.bytes, 0u);
            EXPECT_LT(r.bytes, kBigWrite);
            // Drains the pty so the next write row starts with room.
            pty.ReadBytes(kBigWrite, 300ms); // empties the pty for the next row
        } else {
            // An aborted read keeps the bytes it already had and reports them with the failure.
            EXPECT_EQ(r.bytes, 2u);
            EXPECT_EQ(buf[0], 'a');
        }
    }
    // With no operation pending, CancelIoEx for everything fails with ENOENT.
    EXPECT_FALSE(api.CancelIoEx(h, nullptr));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(ENOENT)) << "nothing to cancel";
}

// --- device loss and close -------------------------------------------------------

TEST_F(PortTest, LostDeviceFailsEverythingOnceAndDoesNotSpin)
{
    // An event wait and a read are both pending when the device goes.
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
    DWORD events = 0xdead;
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    // The read has bytes when the device goes: they are reported with the failure.
    SetTimeouts(0, 0, 0);
    std::uint8_t buf[16];
    ASSERT_FALSE(api.ReadFile(h, buf, sizeof buf, &rov.ov));
    ASSERT_TRUE(pty.WriteBytes("ab"));
    ASSERT_TRUE(eov.Signalled(2000));
    // The wait completes with the "ab" event. The read keeps its 2 bytes and stays pending, as 16
    // were asked and no time-out is set.
    ASSERT_TRUE(Finish(eov).ok);

    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    auto start = Clock::now();
    // Closing the master makes the slave's device lost.
    pty.CloseMaster();
    // Both pending operations must end within a second, failing with EIO, and the read still
    // reports its 2 bytes.
    const Result wait = Finish(eov, 1000);
    const Result read = Finish(rov, 1000);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_FALSE(wait.ok);
    EXPECT_EQ(wait.error, static_cast<DWORD>(EIO));
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, static_cast<DWORD>(EIO));
    EXPECT_EQ(read.bytes, 2u);

    start = Clock::now();
    // With nothing queued, input and room waits fail at once with EIO instead of running to their
    // 5000 ms limits.
    EXPECT_FALSE(api.WaitCommInput(h, 5000));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));
    EXPECT_FALSE(api.WaitCommOutputRoom(h, 4096, 5000));
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_FALSE(api.WriteFile(h, "x", 1, &wov.ov));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));
    // The input queue is empty after the read, so the counts fail too.
    EXPECT_FALSE(api.ClearCommError(h, nullptr, nullptr));
    EXPECT_FALSE(api.ReadFile(h, buf, 1, &rov.ov));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));

    // 300 ms of sleep must cost almost no CPU, so the driver does not loop on the dead device.
    const double cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.1) << "the driver thread spins on the lost device";

    start = Clock::now();
    // Closing a lost port must still be quick.
    Close();
    EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(PortTest, BytesFromBeforeALossCanStillBeRead)
{
    // 3 bytes are in the port's queue before the device is lost.
    ASSERT_TRUE(pty.WriteBytes("abc"));
    ASSERT_TRUE(WaitQueued(3));
    pty.CloseMaster();
    // The write finds the device gone (and so does the driver thread).
    EXPECT_FALSE(api.WriteFile(h, "x", 1, &wov.ov));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));

    COMSTAT st{};
    // Counts still succeed while queued bytes remain.
    EXPECT_TRUE(api.ClearCommError(h, nullptr, &st));
    EXPECT_EQ(st.cbInQue, 3u);
    // True at once because input is queued, although the device is gone.
    EXPECT_TRUE(api.WaitCommInput(h, 1000));
    SetTimeouts(0, 0, 0);
    std::uint8_t buf[8];
    // No time-outs are set, yet the 8-byte read ends at once with the 3 bytes, since no more can
    // come.
    EXPECT_TRUE(api.ReadFile(h, buf, sizeof buf, &rov.ov)) << "the read ends with what was queued";
    EXPECT_EQ(Finish(rov).bytes, 3u);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    // After the last queued byte is read, the counts fail with EIO.
    EXPECT_FALSE(api.ClearCommError(h, nullptr, &st));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));
}

TEST_F(PortTest, CloseAbortsEverythingAndTheHandleIsGone)
{
    // An event wait, a read and a write are all pending when the port is closed.
    SetTimeouts(0, 0, 0);
    ASSERT_TRUE(api.SetCommMask(h, EV_RXFLAG));
    DWORD events = 0xdead;
    std::uint8_t buf[8];
    ASSERT_FALSE(api.WaitCommEvent(h, &events, &eov.ov));
    ASSERT_FALSE(api.ReadFile(h, buf, sizeof buf, &rov.ov));
    StartBlockedWrite(Pattern(kBigWrite));

    // Callers blocked on other threads are ended by the close too.
    const HANDLE port = h;
    // Input and room waits without a time-out: only the close can end them.
    auto input = std::async(std::launch::async, [&] { return api.WaitCommInput(port, INFINITE); });
    auto room =
        std::async(std::launch::async, [&] { return api.WaitCommOutputRoom(port, 100, INFINITE); });
    // A waiting GetOverlappedResult on the pending read, ended by the close as well.
    auto result = std::async(std::launch::async, [&] {
        DWORD n = 0;
        return api.GetOverlappedResult(port, &rov.ov, &n, true);
    });
    std::atomic<bool> stop{false};
    // Keeps asking for counts until the handle fails, so the close also races with a call made on
    // another thread.
    std::thread poker([&] {
        COMSTAT st;
        while (!stop && api.ClearCommError(port, nullptr, &st))
            std::this_thread::sleep_for(1ms);
    });
    // Gives the threads time to block before the close.
    std::this_thread::sleep_for(100ms);

    const auto start = Clock::now();
    Close();
    // The close must not wait for the blocked callers to give up on their own.
    EXPECT_LT(ElapsedMs(start), 1500);
    // All three blocked calls must return, and each must fail.
    for (auto* f : {&input, &room, &result})
        ASSERT_EQ(f->wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(input.get());
    EXPECT_FALSE(room.get());
    EXPECT_FALSE(result.get());
    stop = true;
    poker.join();
    const HANDLE closed = port;

    // Every pending record is signalled, with the completion status ERROR_OPERATION_ABORTED in
    // Internal.
    for (Ov* o : {&rov, &wov, &eov}) {
        ASSERT_TRUE(o->Signalled(0));
        EXPECT_EQ(o->ov.Internal, ERROR_OPERATION_ABORTED);
    }
    // InternalHigh of the write record holds the bytes the pty took before the close.
    EXPECT_GT(wov.ov.InternalHigh, 0u);

    DCB d{};
    COMMTIMEOUTS t{};
    const struct {
        const char* name;
        std::function<bool()> call;
    } calls[] = {
        {"GetCommState", [&] { return api.GetCommState(closed, d); }},
        {"SetCommTimeouts", [&] { return api.SetCommTimeouts(closed, t); }},
        {"ClearCommError", [&] { return api.ClearCommError(closed, nullptr, nullptr); }},
        {"ReadFile", [&] { return api.ReadFile(closed, buf, 1, &rov.ov); }},
        {"WriteFile", [&] { return api.WriteFile(closed, "x", 1, &wov.ov); }},
        {"WaitCommInput", [&] { return api.WaitCommInput(closed, 0); }},
        {"CloseHandle", [&] { return api.CloseHandle(closed); }},
    };
    // Every call on the closed handle fails with ERROR_INVALID_HANDLE, including a second
    // CloseHandle.
    for (const auto& c : calls) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE) << c.name;
    }
}

TEST(PosixCommClose, EndsTrafficBothWaysPromptlyAndLeaksNothing)
{
    {
        // Once before counting: the sanitizers start helper threads lazily.
        PosixCommApi api;
        FarEnd pty;
        ASSERT_TRUE(pty.Ok());
        // The result is not checked: this round only lets helper threads start before the baseline
        // is taken.
        api.CloseHandle(api.CreateFile(pty.path));
    }
    // Descriptors and settled threads are taken as a baseline after the warm-up round.
    const std::size_t fds = OpenDescriptorCount();
    const std::size_t threads = SettledThreadCount();
    {
        PosixCommApi api;
        FarEnd pty;
        ASSERT_TRUE(pty.Ok());
        const HANDLE h = api.CreateFile(pty.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
        // Opening a port adds exactly one thread.
        EXPECT_EQ(ThreadCount(), threads + 1) << "one driver thread per port";
        // A 50 ms write constant, so a write the pty does not take ends on its own.
        ASSERT_TRUE(api.SetCommTimeouts(h, COMMTIMEOUTS{0, 0, 0, 0, 50}));

        // The far side keeps sending and never reads, so the port's input
        // queue is full and its writer ends up waiting in poll() for room.
        std::atomic<bool> stop{false};
        // Writes 512-byte chunks with a 100 ms limit each, keeping the port's input side full
        // while the port writes.
        std::thread farWriter([&] {
            const Bytes chunk = Pattern(512);
            while (!stop)
                if (!pty.WriteBytes(chunk, 100ms))
                    std::this_thread::sleep_for(1ms); // gone or full: look again later
        });
        std::atomic<int> writes{0};
        // Writes 4096-byte chunks while room is reported. The thread stops once a room wait, a
        // write or a 2-second completion wait fails, which the close causes.
        std::thread portWriter([&] {
            Ov o(api);
            const Bytes chunk = Pattern(4096);
            while (api.WaitCommOutputRoom(h, 4096, INFINITE)) {
                if (!api.WriteFile(h, chunk.data(), 4096, &o.ov) &&
                    api.GetLastError() != ERROR_IO_PENDING)
                    break;
                if (!o.Signalled(2000))
                    break;
                ++writes;
            }
        });
        // 200 ms of traffic in both directions before the close.
        std::this_thread::sleep_for(200ms);
        const auto start = Clock::now();
        // Both directions are busy, yet the close must end within 1.5 s.
        EXPECT_TRUE(api.CloseHandle(h));
        EXPECT_LT(ElapsedMs(start), 1500);
        // The port writer ends because the close fails its calls, so this join must return.
        portWriter.join();
        stop = true;
        farWriter.join();
        // At least one write completed before the close.
        EXPECT_GT(writes, 0);
        EXPECT_EQ(api.OpenPortCount(), 0u);
    }
    // After the scope, the pty, the port and the driver thread are gone, and both counts are back
    // to the baseline.
    EXPECT_EQ(OpenDescriptorCount(), fds);
    EXPECT_EQ(SettledThreadCount(), threads);
}

// --- other holders of a port ------------------------------------------------------

// A child process that holds `path` open as its descriptor 3 (no flock, no
// TIOCEXCL), or that runs `argv` as given; ended and reaped on destruction.
class Child {
public:
    // argv is taken by value so its strings can give non-const char* for posix_spawnp, which looks
    // the program up on PATH. A failed spawn leaves pid_ at -1.
    explicit Child(std::vector<std::string> argv, const std::string& holdOpen = {})
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Nothing of ours is inherited (a pty master would make the child its far side).
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        if (!holdOpen.empty())
            posix_spawn_file_actions_addopen(&fa, 3, holdOpen.c_str(), O_RDWR | O_NOCTTY, 0);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // The child gets this process's environment.
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        // Only a started child is killed and reaped, so the destructor does not block on a failed
        // spawn.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Not copyable, so only one object kills and reaps a given pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    // Waits (bounded) until the path exists, e.g. /proc/<pid>/fd/3 or a socat link.
    static bool WaitForPath(const std::string& path)
    {
        // Polls every 5 ms for up to 5 s and returns false if the path never appears.
        const auto end = Clock::now() + 5s;
        struct stat st;
        while (stat(path.c_str(), &st) != 0) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
};

TEST(PosixCommOpen, APortAnotherProcessHoldsIsBusyButAPtysFarSideIsNot)
{
    PosixCommApi api;
    FarEnd pty;
    ASSERT_TRUE(pty.Ok());
    {
        // As root, TIOCEXCL would let this open through, and the holder uses no flock.
        Child holder({"sleep", "30"}, pty.path);
        ASSERT_GT(holder.Pid(), 0);
        // Waiting for the child's descriptor 3 means the device is held before the port tries to
        // open it.
        ASSERT_TRUE(Child::WaitForPath("/proc/" + std::to_string(holder.Pid()) + "/fd/3"));
        const HANDLE busy = api.CreateFile(pty.path);
        EXPECT_EQ(busy, INVALID_HANDLE_VALUE);
        EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EBUSY));
        // Closes the handle if it opened anyway, so the check of open ports stays meaningful.
        if (busy != INVALID_HANDLE_VALUE)
            api.CloseHandle(busy);
    }
    // The holder was killed and reaped at the end of its scope, so the device is free again.
    const HANDLE h = api.CreateFile(pty.path);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "free once the other process has ended";
    api.CloseHandle(h);

    // socat holds both ends of each of its ptys: it is the far side, not a user.
    char dir[] = "/tmp/posix_comm_socat_XXXXXX";
    // A private directory for the two links the child creates.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b";
    {
        // The child creates two ptys, links them at a and b, and relays bytes between them.
        Child socat({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        ASSERT_GT(socat.Pid(), 0);
        ASSERT_TRUE(Child::WaitForPath(a) && Child::WaitForPath(b)) << "socat did not start";
        // Each link opens, although the child holds both ends of its pty.
        const HANDLE ha = api.CreateFile(a);
        ASSERT_NE(ha, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
        const HANDLE hb = api.CreateFile(b);
        ASSERT_NE(hb, INVALID_HANDLE_VALUE) << api.FormatMessage(api.GetLastError());
        // And the pair carries bytes.
        Ov w(api), r(api);
        // A 2000 ms total read time-out on b, so the read cannot wait for ever.
        ASSERT_TRUE(api.SetCommTimeouts(hb, COMMTIMEOUTS{0, 0, 2000, 0, 0}));
        char got[5] = {};
        // The read on b is started before the write on a. Their return values are not checked; the
        // read record's event tells when the 5 bytes came.
        api.ReadFile(hb, got, 5, &r.ov);
        api.WriteFile(ha, "hello", 5, &w.ov);
        ASSERT_TRUE(r.Signalled(3000));
        EXPECT_EQ(std::string(got, 5), "hello");
        api.CloseHandle(ha);
        api.CloseHandle(hb);
    }
    // The links and the directory are removed after the child is gone.
    unlink(a.c_str());
    unlink(b.c_str());
    rmdir(dir);
}

// --- line events ------------------------------------------------------------------

TEST(PosixCommEvents, LineCountersGiveTheEventsAndErrorFlags)
{
    // All counters zero, so each row's change alone is the difference between the two samples.
    const serial_icounter_struct base{};
    const struct {
        const char* name;
        void (*change)(serial_icounter_struct&);
        DWORD events;
        DWORD errors;
    } cases[] = {
        {"nothing", [](serial_icounter_struct&) {}, 0, 0},
        {"cts", [](serial_icounter_struct& c) { c.cts = 1; }, EV_CTS, 0},
        {"dsr", [](serial_icounter_struct& c) { c.dsr = 2; }, EV_DSR, 0},
        {"dcd", [](serial_icounter_struct& c) { c.dcd = 1; }, EV_RLSD, 0},
        {"ring", [](serial_icounter_struct& c) { c.rng = 1; }, EV_RING, 0},
        {"break", [](serial_icounter_struct& c) { c.brk = 1; }, EV_BREAK, CE_BREAK},
        {"frame", [](serial_icounter_struct& c) { c.frame = 3; }, EV_ERR, CE_FRAME},
        {"parity", [](serial_icounter_struct& c) { c.parity = 1; }, EV_ERR, CE_RXPARITY},
        {"overrun", [](serial_icounter_struct& c) { c.overrun = 1; }, EV_ERR, CE_OVERRUN},
        {"buffer overrun", [](serial_icounter_struct& c) { c.buf_overrun = 1; }, 0, CE_RXOVER},
        {"bytes only", [](serial_icounter_struct& c) { c.rx = 100, c.tx = 7; }, 0, 0},
        {"several",
         [](serial_icounter_struct& c) { c.cts = 1, c.dcd = 1, c.brk = 1, c.parity = 1; },
         EV_CTS | EV_RLSD | EV_BREAK | EV_ERR, CE_BREAK | CE_RXPARITY},
    };
    // A rise in cts, dsr, dcd or rng gives its modem event. brk gives EV_BREAK and CE_BREAK;
    // frame, parity and overrun give EV_ERR with their flag; buf_overrun gives only CE_RXOVER.
    // Byte counts give nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serial_icounter_struct now = base;
        c.change(now);
        DWORD errors = 0;
        EXPECT_EQ(posix::CountEvents(base, now, errors), c.events);
        EXPECT_EQ(errors, c.errors);
        // A flag already set is kept and the row's flags are added to it, so CE_FRAME stays
        // alongside every row's errors.
        DWORD kept = CE_FRAME;
        posix::CountEvents(base, now, kept);
        EXPECT_EQ(kept, CE_FRAME | c.errors) << "flags add to those not yet cleared";
    }
}

TEST_F(PortTest, APtyGivesNoLineEventsAndNoError)
{
    // A pty has no modem lines, breaks or line errors (TIOCMIWAIT and TIOCGICOUNT
    // give ENOTTY): those events never come, and nothing fails for it.
    ASSERT_TRUE(
        api.SetCommMask(h, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR));
    DWORD events = 0;
    // With no bytes yet, the wait is pending.
    const bool done = api.WaitCommEvent(h, &events, &eov.ov);
    ASSERT_FALSE(done);
    ASSERT_EQ(api.GetLastError(), ERROR_IO_PENDING);
    // A break from the master must not end the wait within 300 ms.
    tcsendbreak(pty.master, 0);
    EXPECT_FALSE(eov.Signalled(300));
    ASSERT_TRUE(pty.WriteBytes("z"));
    ASSERT_TRUE(eov.Signalled(2000));
    EXPECT_EQ(events, EV_RXCHAR);
    // 99 is overwritten, so the check shows that ClearCommError wrote 0.
    DWORD errors = 99;
    COMSTAT st{};
    ASSERT_TRUE(api.ClearCommError(h, &errors, &st));
    EXPECT_EQ(errors, 0u);
    // Only the byte from the master is queued.
    EXPECT_EQ(st.cbInQue, 1u);
}

TEST_F(PortTest, DsrSensitivityKeepsBytesOnAPortWithoutModemLines)
{
    // fDsrSensitivity drops bytes while DSR is off; a pty has no DSR line and
    // counts as DSR on, so nothing is lost there.
    ASSERT_TRUE(
        api.SetCommState(h, MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, fBinary | fDsrSensitivity)));
    ASSERT_TRUE(pty.WriteBytes("kept"));
    // With fDsrSensitivity set, all 4 bytes still come through.
    EXPECT_EQ(ReadBytes(4), (Bytes{'k', 'e', 'p', 't'}));
}

TEST_F(PortTest, InputXoffHoldsOutputUntilXonUnlessTxContinues)
{
    constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;
    for (bool txContinue : {false, true}) {
        SCOPED_TRACE(txContinue ? "fTXContinueOnXoff" : "held");
        // The queue is set again for each round, so both rounds start from a 1024-byte queue.
        ASSERT_TRUE(api.SetupComm(h, 1024, 1024));
        DCB d = MakeDcb(9600, 8, NOPARITY, ONESTOPBIT,
                        fBinary | fInX | (txContinue ? fTXContinueOnXoff : 0));
        // With a 1024-byte queue, XOFF is sent when fewer than 100 bytes are free, and XON once
        // the count comes down to 100.
        d.XonLim = 100;
        d.XoffLim = 100;
        ASSERT_TRUE(api.SetCommState(h, d));
        // Writes have no time-out, so a held write stays pending.
        SetTimeouts(0, 0, 0, 0, 0); // writes without a time-out

        ASSERT_TRUE(pty.WriteBytes(Pattern(900)));
        ASSERT_TRUE(WaitQueued(900));
        EXPECT_TRUE(pty.ReadBytes(1, 300ms).empty()) << "900 queued leave 124 free: no XOFF yet";
        // 950 queued leaves 74 free, below the limit of 100, so XOFF is sent.
        ASSERT_TRUE(pty.WriteBytes(Pattern(50)));
        ASSERT_TRUE(WaitQueued(950));
        EXPECT_EQ(pty.ReadBytes(1), Bytes{kXoff}) << "fewer than XoffLim free";

        Ov w(api);
        // The port has sent XOFF. Whether its own output goes on depends on fTXContinueOnXoff.
        const bool at = api.WriteFile(h, "x", 1, &w.ov);
        if (txContinue) {
            EXPECT_TRUE(at || w.Signalled(2000));
            EXPECT_EQ(pty.ReadBytes(1), Bytes{'x'});
        } else {
            EXPECT_FALSE(at);
            EXPECT_FALSE(w.Signalled(300)) << "held while our XOFF stands";
            EXPECT_TRUE(pty.ReadBytes(1, 100ms).empty());
        }
        // After reading 800 bytes, 150 are still queued.
        EXPECT_EQ(ReadBytes(800).size(), 800u); // 150 left: still above XonLim
        EXPECT_TRUE(pty.ReadBytes(1, 200ms).empty());
        // After 50 more only 100 are queued, which reaches XonLim, so XON is sent.
        EXPECT_EQ(ReadBytes(50).size(), 50u);
        if (txContinue) {
            EXPECT_EQ(pty.ReadBytes(1), Bytes{kXon});
        } else {
            // Without fTXContinueOnXoff, the byte held since the XOFF follows the XON, and its
            // write then completes.
            EXPECT_EQ(pty.ReadBytes(2), (Bytes{kXon, 'x'})) << "XON, then the held byte";
            ASSERT_TRUE(w.Signalled(2000));
        }
        // Reads the last 100 bytes, so the second round starts with an empty queue.
        EXPECT_EQ(ReadBytes(100).size(), 100u);
    }
}

TEST_F(PortTest, WaitCommActivityEndsForWhatTheNextEventWaitWouldFind)
{
    // The event thread sleeps here between a delivery and its next wait: it
    // must wake for anything that wait would report, and only then.
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
    // The event the waiter is given. The test sets it to end a wait that is still blocked.
    const HANDLE stop = api.CreateEvent(true, false);
    // Runs the wait on a thread of its own while `meanwhile` runs; its time
    // in ms, or -1 when it still blocks `limit` later (it is then ended).
    auto timed = [&](const std::function<void()>& meanwhile, std::chrono::milliseconds limit = 2s) {
        std::promise<long long> took;
        auto result = took.get_future();
        std::thread waiter([&] {
            const auto start = Clock::now();
            // Returns when there are bytes on the device, an event is recorded, the stop event is
            // set, or the port is closed.
            api.WaitCommActivity(h, 1, &stop);
            took.set_value(ElapsedMs(start));
        });
        // The action runs 100 ms after the wait starts, so a wait ended by it lasts at least about
        // that long.
        std::this_thread::sleep_for(100ms);
        meanwhile();
        const bool ended = result.wait_for(limit) == std::future_status::ready;
        if (!ended) {
            // A wait still blocked at the limit is ended by the stop event and then by a close.
            // The caller then has to reopen the port.
            api.SetEvent(stop);
            if (h != INVALID_HANDLE_VALUE)
                Close();
        }
        waiter.join();
        return ended ? result.get() : -1;
    };

    // With nothing happening, the wait is still blocked after 400 ms, and the helper closes the
    // port.
    EXPECT_EQ(timed([] {}, 400ms), -1) << "while nothing happens it keeps waiting";
    // The stop event stays set until reset, and would otherwise end the next wait at once.
    api.ResetEvent(stop);
    // The port was closed by the helper, so it is opened again with the same mask.
    h = api.CreateFile(pty.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));

    const long long forBytes = timed([&] { ASSERT_TRUE(pty.WriteBytes("a")); });
    // The byte comes about 100 ms after the wait starts, hence at least 90 ms and well under a
    // second.
    EXPECT_GE(forBytes, 90);
    EXPECT_LT(forBytes, 1000) << "bytes from the device end it";
    // The wait only reports activity and leaves the byte for the reader.
    EXPECT_EQ(Stat().cbInQue, 1u) << "and are left for the reader";

    // The queue count took the byte above and raised EV_RXCHAR with no wait
    // pending: the next wait finds it at once, so this returns at once.
    const long long forEvent = timed([] {});
    EXPECT_GE(forEvent, 0);
    EXPECT_LT(forEvent, 50) << "an event raised meanwhile ends it";
    DWORD events = 0;
    // Takes the recorded event, so the later waits start with an empty history.
    ASSERT_TRUE(api.WaitCommEvent(h, &events, &eov.ov));
    EXPECT_EQ(events, DWORD{EV_RXCHAR});

    // The stop event alone ends the wait, about 100 ms after it starts.
    const long long forStop = timed([&] { ASSERT_TRUE(api.SetEvent(stop)); });
    EXPECT_GE(forStop, 90);
    EXPECT_LT(forStop, 1000) << "the stop event ends it";
    ASSERT_TRUE(api.ResetEvent(stop));

    // A close ends the wait too. It sets h to INVALID_HANDLE_VALUE, so TearDown does not close the
    // port again.
    const long long forClose = timed([&] { Close(); });
    EXPECT_GE(forClose, 90);
    EXPECT_LT(forClose, 1000) << "a close ends it";
    // The stop event is no port, so it is closed separately.
    api.CloseHandle(stop);
}

} // namespace
