// The component's rules, checked on the fake comm API.

#include "XComDrv.h"
#include "handover.h"
#include "testing/fake_comm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace commapi;

namespace {

// Each test gets its own fake device and a component built on it. api is declared first, so it is
// constructed before comm and destroyed after it, and comm's destructor can still call the fake.
class CommFake : public ::testing::Test {
protected:
    FakeCommApi api;
    TXComm comm{nullptr, api};

    void OpenPort()
    {
        comm.SetDeviceName("COM7");
        ASSERT_TRUE(comm.Open());
        // Clearing the record after Open lets each test count only the calls caused by its own
        // steps.
        api.ClearCalls();
    }
    // Runs a callable and returns the EDeviceError it raised.
    template <typename F>
    static EDeviceError Raised(F&& f)
    {
        // Other exception types propagate to the test. When nothing is raised, the failure is
        // recorded and a code-0 error is returned, so the caller's own checks fail as well.
        try {
            f();
        } catch (const EDeviceError& e) {
            return e;
        }
        ADD_FAILURE() << "no EDeviceError raised";
        return EDeviceError("", 0);
    }
};

TEST_F(CommFake, NewInstanceHoldsTheDefaults)
{
    // A new component, not yet opened, holds these values without touching the device.
    EXPECT_EQ(comm.DeviceName(), "COM2");
    EXPECT_EQ(comm.BaudRate(), br9600);
    EXPECT_EQ(comm.BaudValue(), 9600u);
    EXPECT_EQ(comm.DataControl().DataBits(), db8);
    EXPECT_EQ(comm.DataControl().Parity(), paNone);
    EXPECT_EQ(comm.DataControl().StopBits(), sb1);
    EXPECT_EQ(comm.Buffers().InputSize(), 2048);
    EXPECT_EQ(comm.Buffers().OutputTimeout(), 500);
    EXPECT_EQ(comm.EventChars().EventChar(), 0x0A);
    EXPECT_EQ(comm.EventChars().XoffChar(), 0x13);
    EXPECT_EQ(comm.Timeouts().ReadInterval(), 1u);
    EXPECT_EQ(comm.Timeouts().WriteConstant(), 1u);
    EXPECT_EQ(comm.MonitorEvents(), (TDeviceEvents{deChar, deFlag, deOutEmpty}));
    EXPECT_TRUE(comm.Synchronize());
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(comm.LockState(), 0x03);
}

TEST_F(CommFake, SetSizeClampsToTheSystemLimit)
{
    struct Case {
        DWORD platform;
        DWORD major;
        std::uint32_t value;
        std::uint16_t stored;
    };
    // The rows trace the clamp. On NT 4 or later, 5000 is cut to 4096, while NT 3 keeps 5000. The
    // non-NT platform keeps 5000 but cuts 9000 to 8192. Values of 100 and 0 are raised to 128,
    // while 1000 stays.
    const Case cases[] = {
        {VER_PLATFORM_WIN32_NT, 10, 100, 128},
        {VER_PLATFORM_WIN32_NT, 10, 5000, 4096},
        {VER_PLATFORM_WIN32_NT, 4, 5000, 4096},
        {VER_PLATFORM_WIN32_NT, 3, 5000, 5000},
        {1, 4, 5000, 5000},
        {1, 4, 9000, 8192},
        {VER_PLATFORM_WIN32_NT, 10, 1000, 1000},
        {VER_PLATFORM_WIN32_NT, 10, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "platform " << c.platform << " v" << c.major << " value " << c.value);
        // The fake's version changes between rows without a reopen, and the results differ, so
        // each setter call reads the version afresh.
        api.version.dwPlatformId = c.platform;
        api.version.dwMajorVersion = c.major;
        comm.Buffers().SetInputSize(c.value);
        comm.Buffers().SetOutputSize(c.value);
        EXPECT_EQ(comm.Buffers().InputSize(), c.stored);
        EXPECT_EQ(comm.Buffers().OutputSize(), c.stored);
    }
    // A version query that fails counts as an older system.
    api.Fail("GetVersionEx");
    // With the version query failing, 9000 is cut to 8192, the same cap as the non-NT row.
    comm.Buffers().SetSize(0, 9000);
    EXPECT_EQ(comm.Buffers().InputSize(), 8192);
    // Index 2 names neither buffer, so the call changes nothing.
    comm.Buffers().SetSize(2, 300); // no such index
    EXPECT_EQ(comm.Buffers().InputSize(), 8192);
}

TEST_F(CommFake, ThisPlatformCountsAsNt4OrLater)
{
    // The real backend must report NT 4 or later, while the fake's 3.51 does not and 4.0 does.
    EXPECT_TRUE(IsWinNT4OrLater(SystemCommApi()));
    api.version = {148, 3, 51, 0, VER_PLATFORM_WIN32_NT};
    EXPECT_FALSE(IsWinNT4OrLater(api));
    api.version = {148, 4, 0, 0, VER_PLATFORM_WIN32_NT};
    EXPECT_TRUE(IsWinNT4OrLater(api));
}

TEST_F(CommFake, BaudRateAndCustomValue)
{
    // Before opening, a value set without brCustom is dropped, and BaudValue still reports the
    // rate of br9600.
    comm.SetBaudValue(76800); // ignored unless brCustom
    EXPECT_EQ(comm.BaudValue(), 9600u);
    OpenPort();
    comm.SetBaudRate(brCustom);
    EXPECT_EQ(api.CallCount("SetCommState"), 0) << "brCustom alone re-applies nothing";
    comm.SetBaudValue(76800);
    EXPECT_EQ(api.lastDcb.BaudRate, 76800u);
    comm.SetBaudRate(br9600);
    EXPECT_EQ(comm.BaudValue(), 9600u);
    EXPECT_EQ(api.lastDcb.BaudRate, 9600u);
    comm.SetBaudRate(br256000);
    EXPECT_EQ(api.lastDcb.BaudRate, 256000u);
    // Three writes so far: the custom value, br9600 and br256000. Choosing brCustom itself wrote
    // none.
    EXPECT_EQ(api.CallCount("SetCommState"), 3);
    comm.SetBaudRate(br256000);
    EXPECT_EQ(api.CallCount("SetCommState"), 3) << "an equal value re-applies nothing";
}

TEST_F(CommFake, FlowControlDerivesTheLineSets)
{
    struct Case {
        TFlowControl flow;
        bool leaveDtrOpen;
        TRTSSettings rts;
        TDTRSettings dtr;
        TXOnXOffSettings x;
    };
    // Each row starts from a new component, so no earlier row's sets carry over. Leaving DTR open
    // adds fsDTREnabled under fcNone, and changes nothing under fcDtrDsr, which enables DTR
    // anyway.
    const Case cases[] = {
        {fcRtsCts, false, {fsCTSOut, fsRTSHandshake}, {fsDTREnabled}, {}},
        {fcDtrDsr, false, {fsRTSEnabled}, {fsDSROut, fsDTREnabled}, {}},
        {fcDtrDsr, true, {fsRTSEnabled}, {fsDSROut, fsDTREnabled}, {}},
        {fcSoftware, false, {}, {fsDTREnabled}, {fsInX, fsOutX}},
        {fcNone, false, {}, {}, {}},
        {fcNone, true, {}, {fsDTREnabled}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << c.flow << " leave " << c.leaveDtrOpen);
        TXComm fresh(nullptr, api);
        if (c.leaveDtrOpen)
            fresh.SetOptions({coLeaveDTROpen});
        // Passing through fcCustom first means the next call is a change from the same value in
        // every row.
        fresh.SetFlowControl(fcCustom);
        fresh.SetFlowControl(c.flow);
        EXPECT_EQ(fresh.GetRTSSettings(), c.rts);
        EXPECT_EQ(fresh.GetDTRSettings(), c.dtr);
        EXPECT_EQ(fresh.GetXOnXOffSettings(), c.x);
    }
}

TEST_F(CommFake, LineSetsAreIgnoredUnlessCustom)
{
    comm.SetRTSSettings({fsRTSEnabled});
    comm.SetDTRSettings({fsDTREnabled});
    comm.SetXOnXOffSettings({fsInX});
    // Without fcCustom, none of the three line sets is stored.
    EXPECT_TRUE(comm.GetRTSSettings().Empty());
    EXPECT_TRUE(comm.GetDTRSettings().Empty());
    EXPECT_TRUE(comm.GetXOnXOffSettings().Empty());
}

TEST_F(CommFake, DtrEnabledAndHandshakeExcludeEachOther)
{
    comm.SetFlowControl(fcCustom);
    comm.SetDTRSettings({fsDTRHandshake});
    ASSERT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTRHandshake}));
    // When both are given, the member not held before wins. From {fsDTRHandshake} the pair gives
    // {fsDTREnabled}, and from {fsDTREnabled} it gives {fsDTRHandshake}.
    comm.SetDTRSettings({fsDTREnabled, fsDTRHandshake});
    EXPECT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTREnabled}));
    comm.SetDTRSettings({fsDTREnabled, fsDTRHandshake});
    EXPECT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTRHandshake}));
    // With coLeaveDTROpen the handshake is never taken.
    comm.SetOptions({coLeaveDTROpen});
    comm.SetFlowControl(fcCustom);
    comm.SetDTRSettings({fsDTRHandshake, fsDSROut});
    // The handshake is turned into fsDTREnabled, while fsDSROut stays.
    EXPECT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTREnabled, fsDSROut}));
}

TEST_F(CommFake, OptionsChangeOnAClosedCustomPortRederives)
{
    comm.SetFlowControl(fcCustom);
    comm.SetRTSSettings({fsRTSEnabled});
    comm.SetXOnXOffSettings({fsOutX});
    // Changing the options on a closed port under fcCustom derives the sets anew. The stored RTS
    // and XON/XOFF sets are emptied, and DTR becomes enabled.
    comm.SetOptions({coParityCheck});
    EXPECT_TRUE(comm.GetRTSSettings().Empty());
    EXPECT_TRUE(comm.GetXOnXOffSettings().Empty());
    EXPECT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTREnabled}));
}

TEST_F(CommFake, LeaveDtrOpenCannotChangeWhileOpen)
{
    OpenPort();
    comm.SetOptions({coLeaveDTROpen, coParityCheck});
    // While the port is open, coLeaveDTROpen is dropped from the new options, and the DCB written
    // carries only the others.
    EXPECT_EQ(comm.GetOptions(), (TCommOptions{coParityCheck}));
    EXPECT_EQ(api.lastDcb.Flags, fBinary | fParity);
    comm.Close();
    comm.SetOptions({coLeaveDTROpen});
    OpenPort();
    comm.SetOptions({});
    // After a reopen with coLeaveDTROpen held, an attempt to clear it is ignored the same way.
    EXPECT_EQ(comm.GetOptions(), (TCommOptions{coLeaveDTROpen}));
}

TEST_F(CommFake, UpdateDcbBuildsTheFlagWordAndFields)
{
    struct Case {
        const char* name;
        std::function<void(TXComm&)> setup;
        DWORD flags;
    };
    // Each row opens its own fake and component, so the flag word reflects only that row's setup.
    // The expected words are compared whole.
    const Case cases[] = {
        {"stored settings of both programs", [](TXComm& c) { c.SetRTSSettings({fsRTSEnabled}); },
         fBinary},
        {"rts/cts", [](TXComm& c) { c.SetFlowControl(fcRtsCts); },
         0x0001 | 0x0004 | 0x2000 | 0x0010},
        {"dtr/dsr", [](TXComm& c) { c.SetFlowControl(fcDtrDsr); },
         0x0001 | 0x0008 | 0x0010 | 0x1000},
        {"software", [](TXComm& c) { c.SetFlowControl(fcSoftware); },
         0x0001 | 0x0100 | 0x0200 | 0x0010},
        {"rts toggle and dtr handshake",
         [](TXComm& c) {
             c.SetFlowControl(fcCustom);
             c.SetRTSSettings({fsRTSEnabled, fsRTSHandshake, fsCTSOut});
             c.SetDTRSettings({fsDTRHandshake});
         },
         0x0001 | 0x3000 | 0x0004 | 0x0020},
        {"all options",
         [](TXComm& c) {
             c.SetOptions({coAbortOnError, coDiscardNull, coDSRSensitivity, coErrorChar,
                           coParityCheck, coTXContinueOnXOff, coLeaveDTROpen});
         },
         0x0001 | 0x4000 | 0x0800 | 0x0040 | 0x0400 | 0x0002 | 0x0080 | 0x0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommApi fake;
        TXComm port(nullptr, fake);
        c.setup(port);
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(fake.lastDcb.Flags, c.flags);
        EXPECT_EQ(fake.lastDcb.DCBlength, 28u);
    }
    comm.DataControl().SetDataBits(db7);
    comm.DataControl().SetParity(paSpace);
    comm.DataControl().SetStopBits(sb2);
    comm.Buffers().SetInputSize(1000);
    comm.EventChars().SetChar(2, 'E'); // Eof
    comm.EventChars().SetChar(4, '#'); // Event
    comm.EventChars().SetChar(3, '?'); // Error
    OpenPort();
    EXPECT_EQ(api.lastDcb.ByteSize, 7);
    EXPECT_EQ(api.lastDcb.Parity, SPACEPARITY);
    EXPECT_EQ(api.lastDcb.StopBits, TWOSTOPBITS);
    // XonLim and XoffLim are a quarter of the input size in every case shown: 1000 gives 250 here,
    // 2048 gives 512 and 1024 gives 256 further down.
    EXPECT_EQ(api.lastDcb.XonLim, 250);
    EXPECT_EQ(api.lastDcb.XoffLim, 250);
    EXPECT_EQ(api.lastDcb.EofChar, 'E');
    EXPECT_EQ(api.lastDcb.EvtChar, '#');
    EXPECT_EQ(api.lastDcb.ErrorChar, '?');
    EXPECT_EQ(api.lastDcb.XonChar, 0x11);
    EXPECT_EQ(api.lastDcb.XoffChar, 0x13);
    EXPECT_EQ(api.setupIn, 1000u);
    // The output buffer is not set here, and SetupComm receives 2048 for it.
    EXPECT_EQ(api.setupOut, 2048u);
}

// A component set up property by property in the order a form description
// sets them (DTR and RTS off, no flow control) opens with only fBinary in the
// flag word. The transmitter program's stored settings are checked on the
// device by its own test (tessivo/tests/comm_settings_test.cpp); the row here
// has the configuration program's values, whose open is not yet checked there.
TEST_F(CommFake, StoredSettingsInFormOrderGiveOnlyBinary)
{
    struct Program {
        const char* name;
        const char* device;
        std::uint16_t ioTimeout;
        std::uint32_t t[5];
    };
    // The columns are the device name, the value used for both buffer time-outs, and the five
    // time-outs by index.
    const Program programs[] = {
        {"configuration", "COM1", 5000, {100, 10, 200, 10, 200}},
    };
    for (const Program& pr : programs) {
        SCOPED_TRACE(pr.name);
        FakeCommApi fake;
        TXComm port(nullptr, fake);
        // The order in which a form description sets the properties.
        port.SetBaudRate(br9600);
        // The sequence sets each property to the value a form would give it, mostly the defaults,
        // before a single Open.
        port.SetBaudValue(9600);
        port.Buffers().SetInputSize(2048);
        port.Buffers().SetInputTimeout(pr.ioTimeout);
        port.Buffers().SetOutputSize(2048);
        port.Buffers().SetOutputTimeout(pr.ioTimeout);
        port.SetRTSSettings({});
        port.DataControl().SetDataBits(db8);
        port.DataControl().SetParity(paNone);
        port.DataControl().SetStopBits(sb1);
        port.SetDeviceName(pr.device);
        port.SetDTRSettings({});
        port.EventChars().SetXonChar(0x11);
        port.EventChars().SetXoffChar(0x13);
        port.EventChars().SetEofChar(0x00);
        port.EventChars().SetErrorChar(0x00);
        port.EventChars().SetEventChar(0x0A);
        port.SetMonitorEvents({deChar, deFlag, deOutEmpty});
        port.SetFlowControl(fcNone);
        port.SetOptions({});
        port.SetSynchronize(true);
        // Index 0 is the read interval and index 4 the write constant, as the checks below read
        // them back.
        for (int i = 0; i < 5; ++i)
            port.Timeouts().SetTimeout(i, pr.t[i]);
        port.SetXOnXOffSettings({});
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(fake.lastOpenedName, pr.device);
        EXPECT_EQ(fake.lastDcb.Flags, fBinary);
        EXPECT_EQ(fake.lastDcb.BaudRate, 9600u);
        EXPECT_EQ(fake.lastDcb.ByteSize, 8);
        EXPECT_EQ(fake.lastDcb.Parity, NOPARITY);
        EXPECT_EQ(fake.lastDcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(fake.lastDcb.XonLim, 512);
        EXPECT_EQ(fake.lastDcb.EvtChar, 0x0A);
        EXPECT_EQ(fake.timeouts.ReadIntervalTimeout, pr.t[0]);
        EXPECT_EQ(fake.timeouts.WriteTotalTimeoutConstant, pr.t[4]);
        EXPECT_EQ(fake.setupIn, 2048u);
        // Open leaves the stored input time-out as it was set.
        EXPECT_EQ(port.Buffers().InputTimeout(), pr.ioTimeout);
    }
}

TEST_F(CommFake, OpenAppliesTheGroupsInOrder)
{
    comm.Timeouts().SetReadInterval(100);
    comm.Timeouts().SetReadMultiplier(10);
    comm.Timeouts().SetReadConstant(200);
    comm.Timeouts().SetWriteMultiplier(10);
    comm.Timeouts().SetWriteConstant(200);
    comm.SetDeviceName("COM1");
    ASSERT_TRUE(comm.Open());
    EXPECT_EQ(api.lastOpenedName, "COM1");
    // SetCommMask comes right after CreateFile, before the state, buffers and time-outs are
    // written.
    const std::vector<std::string> expected = {"CreateFile", "SetCommMask", "SetCommState",
                                               "PurgeComm",  "SetupComm",   "SetCommTimeouts"};
    std::vector<std::string> calls;
    // WaitCommEvent and GetOverlappedResult are skipped because the event thread issues them at
    // times the test does not control.
    for (const std::string& c : api.Calls())
        if (c != "WaitCommEvent" && c != "GetOverlappedResult")
            calls.push_back(c);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(api.CommMask(), 0x1FFBu);
    EXPECT_EQ(api.purges.back(), 0x0Fu);
    EXPECT_EQ(api.timeouts.ReadIntervalTimeout, 100u);
    EXPECT_EQ(api.timeouts.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(api.timeouts.ReadTotalTimeoutConstant, 200u);
    EXPECT_EQ(api.timeouts.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(api.timeouts.WriteTotalTimeoutConstant, 200u);
}

TEST_F(CommFake, SettersReapplyOnlyOnARealChange)
{
    OpenPort();
    // Input is queued before the setters run, so the test can see that none of them purges it.
    api.Feed("abc");
    comm.Buffers().SetOutputSize(2048);
    comm.DataControl().SetDataBits(db8);
    comm.EventChars().SetChar(4, 0x0A);
    comm.Timeouts().SetTimeout(0, 1);
    comm.Buffers().SetInputTimeout(900);
    comm.SetFlowControl(fcNone);
    // Each call here either repeats a stored value or, for the name, is refused while the port is
    // open, so none reaches the device.
    comm.SetDeviceName("COM9");
    EXPECT_EQ(api.CallCount("SetCommState"), 0);
    EXPECT_EQ(api.CallCount("PurgeComm"), 0);
    EXPECT_EQ(api.CallCount("SetupComm"), 0);
    EXPECT_EQ(api.CallCount("SetCommTimeouts"), 0);
    EXPECT_EQ(api.InQueue(), 3u) << "queued data stays";
    EXPECT_EQ(comm.DeviceName(), "COM7") << "the name cannot change while open";

    // A new input size purges the queues and sets up the buffers again, which drops the three
    // queued bytes.
    comm.Buffers().SetInputSize(1024);
    EXPECT_EQ(api.CallCount("PurgeComm"), 1);
    EXPECT_EQ(api.CallCount("SetupComm"), 1);
    EXPECT_EQ(api.CallCount("SetCommState"), 0) << "XonLim waits for the next UpdateDCB";
    EXPECT_EQ(api.InQueue(), 0u);
    // Index 5 exists in neither the event characters nor the time-outs, so neither call reaches
    // the device.
    comm.EventChars().SetChar(5, 'x');
    comm.Timeouts().SetTimeout(5, 7);
    EXPECT_EQ(api.CallCount("SetCommState"), 0);
    EXPECT_EQ(api.CallCount("SetCommTimeouts"), 0);
    comm.Timeouts().SetTimeout(4, 7);
    EXPECT_EQ(api.timeouts.WriteTotalTimeoutConstant, 7u);
    // The first DCB written after the resize also carries the XonLim of 256 that the resize left
    // pending.
    comm.EventChars().SetChar(1, 0x14);
    EXPECT_EQ(api.lastDcb.XoffChar, 0x14);
    EXPECT_EQ(api.lastDcb.XonLim, 256);
    comm.Close();
    comm.SetDeviceName("COM9");
    EXPECT_EQ(comm.DeviceName(), "COM9");
}

TEST_F(CommFake, ErrorCodesAndMessages)
{
    // The error codes checked here are 1 for a closed port, 65535 for an open that cannot find the
    // device, 2 for a second open, 3 for the DCB, 6 for the buffers, 7 for the time-outs, 10 for
    // reads and 11 for writes.
    EXPECT_EQ(Raised([&] { comm.Close(); }).ErrorCode, 1);
    EXPECT_EQ(Raised([&] { comm.Close(); }).Message(), "Device not opened.");
    EXPECT_EQ(Raised([&] { comm.QueueCount(0); }).ErrorCode, 1);
    EXPECT_EQ(Raised([&] { comm.SendString(""); }).ErrorCode, 1);
    std::string text;
    EXPECT_EQ(Raised([&] { comm.ReadString(text); }).ErrorCode, 1);

    api.missingDevices.insert("COM5");
    comm.SetDeviceName("COM5");
    // The device is never found, so the open stops before SetCommMask.
    const EDeviceError cannot = Raised([&] { comm.Open(); });
    EXPECT_EQ(cannot.ErrorCode, 65535);
    EXPECT_EQ(cannot.Message(), "Cannot open device COM5");
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(api.CallCount("SetCommMask"), 0) << "no event thread";
    const std::string longName = "/dev/serial/by-id/" + std::string(600, 'x');
    api.missingDevices.insert(longName);
    comm.SetDeviceName(longName);
    EXPECT_EQ(Raised([&] { comm.Open(); }).Message(), "Cannot open device " + longName)
        << "a long name appears whole";

    OpenPort();
    const EDeviceError twice = Raised([&] { comm.Open(); });
    EXPECT_EQ(twice.ErrorCode, 2);
    EXPECT_EQ(twice.Message(), "Device is allready opened.");
    EXPECT_TRUE(comm.Opened());

    api.Fail("SetCommState");
    // The new parity is stored before applying it fails, so it stays after the error.
    const EDeviceError dcb = Raised([&] { comm.DataControl().SetParity(paEven); });
    EXPECT_EQ(dcb.ErrorCode, 3);
    EXPECT_EQ(dcb.Message(), "Unable to update device control block.");
    EXPECT_EQ(comm.DataControl().Parity(), paEven) << "the value stays stored";
    api.Heal("SetCommState");

    api.Fail("SetupComm");
    const EDeviceError buffers = Raised([&] { comm.Buffers().SetInputSize(512); });
    EXPECT_EQ(buffers.ErrorCode, 6);
    EXPECT_EQ(buffers.Message(), "Unable to update IO buffers.");
    api.Heal("SetupComm");

    api.Fail("SetCommTimeouts");
    const EDeviceError timeouts = Raised([&] { comm.Timeouts().SetReadConstant(9); });
    EXPECT_EQ(timeouts.ErrorCode, 7);
    EXPECT_EQ(timeouts.Message(), "Unable to update Timeouts.");
    api.Heal("SetCommTimeouts");

    api.Fail("WriteFile", EIO);
    const EDeviceError write = Raised([&] { comm.SendString("x"); });
    EXPECT_EQ(write.ErrorCode, 11);
    // The text in parentheses combines the code passed to Fail with the fake's message for that
    // code.
    EXPECT_EQ(write.Message(), "Unable to write to port. (Win32 error 5: Input/output error)");
    api.Heal("WriteFile");

    // A port that fails while the send waits for room is a failed write too.
    api.SetOutQueue(comm.Buffers().OutputSize());
    // With the queue reported as full, there is no room, so the send must wait in
    // WaitCommOutputRoom, which then fails.
    api.Fail("WaitCommOutputRoom", EIO);
    const EDeviceError room = Raised([&] { comm.SendString("x"); });
    EXPECT_EQ(room.ErrorCode, 11);
    EXPECT_EQ(room.Message(), "Unable to write to port. (Win32 error 5: Input/output error)");
    api.Heal("WaitCommOutputRoom");
    api.SetOutQueue(0);

    api.Feed("abc");
    // Input is queued first, so the read gets as far as ReadFile.
    api.Fail("ReadFile", EACCES);
    const EDeviceError read = Raised([&] { comm.ReadString(text); });
    EXPECT_EQ(read.ErrorCode, 10);
    EXPECT_EQ(read.Message(), "Unable to read from port. (Win32 error 13: Permission denied)");
}

TEST_F(CommFake, AFailedGroupInsideOpenLeavesThePortOpen)
{
    api.Fail("SetCommTimeouts");
    // The failure of the last group raises its own code while the handle stays open. Close then
    // releases the device.
    EXPECT_EQ(Raised([&] { comm.Open(); }).ErrorCode, 7);
    EXPECT_TRUE(comm.Opened());
    comm.Close();
    EXPECT_FALSE(comm.Opened());
    EXPECT_FALSE(api.IsOpen());
}

TEST_F(CommFake, Win32ErrorTakesTheCodeOnceAndTrimsTheText)
{
    api.formatMessageClobbers = true; // text ends ".\r\n" and the lookup changes the last error
    api.SetLastError(EBUSY);
    try {
        // Code 10 is passed in. The message must show 16, the code read before the lookup changes
        // it, and the text without its trailing period and line break.
        RaiseDeviceErrorWin32("Unable to read from port.", 10, api);
        FAIL();
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 10);
        EXPECT_STREQ(e.what(),
                     "Unable to read from port. (Win32 error 16: Device or resource busy)");
    }
}

TEST_F(CommFake, DecodeModeReadsTheDevicesFlags)
{
    comm.SetFlowControl(fcCustom);
    OpenPort();
    // Flags written straight into the fake's DCB change what the getters return. So under fcCustom
    // on an open port, the getters decode the device's flags, not stored sets.
    api.lastDcb.Flags = fBinary | 0x3000 | 0x0020 | fOutxDsrFlow | fOutX | fNull | fAbortOnError;
    EXPECT_EQ(comm.GetRTSSettings(), (TRTSSettings{fsRTSEnabled, fsRTSHandshake}));
    EXPECT_EQ(comm.GetDTRSettings(), (TDTRSettings{fsDTRHandshake, fsDSROut}));
    EXPECT_EQ(comm.GetXOnXOffSettings(), (TXOnXOffSettings{fsOutX}));
    EXPECT_EQ(comm.GetOptions(), (TCommOptions{coDiscardNull, coAbortOnError}));
}

TEST_F(CommFake, QueueCountClearsErrorsForAnyIndex)
{
    OpenPort();
    api.Feed("12345");
    api.SetOutQueue(7);
    // QueueCount(0) reports the input queue and QueueCount(1) the output queue.
    EXPECT_EQ(comm.QueueCount(0), 5u);
    EXPECT_EQ(comm.QueueCount(1), 7u);
    api.ClearCalls();
    // An index that names neither queue returns 0, yet still makes one ClearCommError call.
    EXPECT_EQ(comm.QueueCount(2), 0u);
    EXPECT_EQ(api.CallCount("ClearCommError"), 1);
    api.Fail("ClearCommError");
    // A failing query gives 0 rather than raising.
    EXPECT_EQ(comm.QueueCount(0), 0u);
}

TEST_F(CommFake, SendInChunksOfTheFreeRoom)
{
    comm.Buffers().SetOutputSize(2048);
    int outEmpty = 0;
    comm.OnCommEvent = [&](TCustomComm*, TDeviceEvents e) {
        EXPECT_EQ(e, (TDeviceEvents{deOutEmpty}));
        ++outEmpty;
    };
    int sends = 0;
    comm.OnSend = [&](TCustomComm*) { ++sends; };
    OpenPort();
    const std::string data(5000, 'z');
    EXPECT_TRUE(comm.SendString(data));
    // 5000 bytes against a 2048-byte queue give two full chunks, then 5000 minus 4096 = 904. Each
    // chunk raises deOutEmpty and OnSend once.
    EXPECT_EQ(api.WriteSizes(), (std::vector<DWORD>{2048, 2048, 904}));
    EXPECT_EQ(api.Written(), data);
    EXPECT_EQ(outEmpty, 3);
    EXPECT_EQ(sends, 3);
    // A queue that holds 2000 of 2048 bytes leaves room for 48 at a time.
    api.SetOutQueue(2000);
    // Ten bytes fit in the 48 free and go out in one write, despite a zero time-out.
    EXPECT_EQ(comm.SendTimed("0123456789", 10, 0), 10u);
    EXPECT_EQ(api.WriteSizes().back(), 10u);
}

TEST_F(CommFake, EmptySendAndReadDoNotWait)
{
    OpenPort();
    EXPECT_TRUE(comm.SendString(""));
    EXPECT_EQ(api.CallCount("WriteFile"), 0);
    std::string text = "old";
    // An empty queue makes the read return false at once with the text emptied, without waiting
    // for input.
    EXPECT_FALSE(comm.ReadString(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(api.CallCount("WaitCommInput"), 0);
    // Once input is queued, the read returns all five bytes.
    api.Feed("hello");
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "hello");
}

TEST_F(CommFake, TimeOutsHoldAcrossTheTickWrap)
{
    // The start is 256 ticks before the counter wraps, so the 500 ms read time-out spans the wrap.
    // For example, 520 ticks later the count is 0x108, and 0x108 minus 0xFFFFFF00 is 520 in
    // unsigned arithmetic.
    api.UseManualTicks(0xFFFFFF00u);
    OpenPort();
    api.Feed("1234");
    char buf[10];
    // Only 4 of the 10 bytes come, so the read waits out its time-out, which the manual ticks turn
    // into a jump of the counter.
    EXPECT_EQ(comm.ReadTimed(buf, 10, 500), 4u);
    const DWORD waited = api.GetTickCount() - 0xFFFFFF00u;
    EXPECT_GT(waited, 500u);
    EXPECT_LT(waited, 600u);

    // A full output queue: nothing goes out, the send gives up after its time-out.
    api.SetOutQueue(2048);
    const DWORD before = api.GetTickCount();
    EXPECT_EQ(comm.SendTimed("abc", 3, 300), 0u);
    EXPECT_GT(api.GetTickCount() - before, 300u);
    // SendString also returns false on the full queue rather than raising.
    EXPECT_FALSE(comm.SendString("abc"));
}

TEST_F(CommFake, LockBitsRefuseNestedSendsAndReads)
{
    OpenPort();
    int nested = 0;
    comm.OnSend = [&](TCustomComm* c) {
        // During OnSend the lock state is 0x01, and a nested send raises code 4.
        EXPECT_EQ(c->LockState(), 0x01);
        EXPECT_EQ(Raised([&] { c->SendString("y"); }).ErrorCode, 4);
        std::string t;
        // A read of zero bytes inside OnSend must not raise.
        EXPECT_NO_THROW(c->ReadTimed(nullptr, 0, 0)); // a read inside OnSend is allowed
        ++nested;
    };
    EXPECT_TRUE(comm.SendString("x"));
    comm.OnSend = nullptr;
    comm.OnRead = [&](TCustomComm* c) {
        // During OnRead the state is 0x02 and a nested read is refused. The written "xs" below
        // shows that both allowed cross calls got through.
        EXPECT_EQ(c->LockState(), 0x02);
        EXPECT_EQ(Raised([&] { c->ReadTimed(nullptr, 1, 0); }).Message(),
                  "Device locked. Cannot perform read operations.");
        EXPECT_TRUE(c->SendString("s")); // a send inside OnRead is allowed
        ++nested;
    };
    api.Feed("r");
    std::string t;
    EXPECT_TRUE(comm.ReadString(t));
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(api.Written(), "xs");
    EXPECT_EQ(comm.LockState(), 0x00);

    // A callback that raises still clears its bit.
    comm.OnSend = [](TCustomComm*) { throw std::runtime_error("boom"); };
    EXPECT_THROW(comm.SendString("x"), std::runtime_error);
    EXPECT_EQ(comm.LockState(), 0x00);
}

TEST_F(CommFake, DispatchReportsOnlyMonitoredEvents)
{
    std::vector<std::uint32_t> data;
    std::vector<TDeviceEvents> events;
    comm.OnData = [&](TCustomComm*, std::uint32_t n) { data.push_back(n); };
    comm.OnCommEvent = [&](TCustomComm*, TDeviceEvents e) { events.push_back(e); };
    comm.DispatchEvents({deChar});
    EXPECT_TRUE(data.empty()) << "dropped while closed";
    OpenPort();
    api.Feed("abcd");
    api.ClearCalls();
    // deError is not in the default monitored set, so nothing is delivered and the queue is not
    // queried.
    comm.DispatchEvents({deError});
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(api.CallCount("ClearCommError"), 0);
    // deRing is filtered out as unmonitored. OnData gets the queue count of 4, and OnCommEvent
    // gets the remaining members together.
    comm.DispatchEvents({deChar, deFlag, deRing});
    EXPECT_EQ(data, (std::vector<std::uint32_t>{4}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (TDeviceEvents{deChar, deFlag}));
    EXPECT_EQ(api.InQueue(), 4u) << "the bytes stay queued";
    comm.OnData = nullptr;
    comm.DispatchEvents({deFlag});
    // Two queries in all, one per dispatch that carries received-byte events, whether or not
    // OnData is set.
    EXPECT_EQ(api.CallCount("ClearCommError"), 2) << "the count is taken even without OnData";
}

// Runs queued hand-overs until pred holds or two seconds pass.
template <typename P>
bool DrainUntil(P pred)
{
    // Drain runs the queued hand-overs on this thread. The final check lets a condition that
    // became true at the deadline still count.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!pred() && std::chrono::steady_clock::now() < end) {
        UiDispatcher::Instance().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

TEST_F(CommFake, EventThreadHandsDeliveriesToTheDrainingThread)
{
    const auto self = std::this_thread::get_id();
    std::vector<std::uint32_t> counts;
    comm.OnData = [&](TCustomComm*, std::uint32_t n) {
        // OnData must run on the draining test thread, with the bytes left queued.
        EXPECT_EQ(std::this_thread::get_id(), self);
        counts.push_back(n);
    };
    OpenPort();
    api.Feed("abc");
    ASSERT_TRUE(DrainUntil([&] { return !counts.empty(); }));
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(api.InQueue(), 3u);
    comm.Close();
    EXPECT_EQ(api.OpenEventCount(), 0u) << "the thread closed its events";
}

TEST_F(CommFake, ARaisingCallbackEndsDeliveriesSilently)
{
    int calls = 0;
    comm.OnData = [&](TCustomComm*, std::uint32_t) {
        ++calls;
        throw std::runtime_error("handler failed");
    };
    OpenPort();
    api.Feed("a");
    ASSERT_TRUE(DrainUntil([&] { return calls == 1; }));
    // After the callback throws, the event thread clears the comm mask and delivers nothing more,
    // while sends and reads keep working.
    ASSERT_TRUE(DrainUntil([&] { return api.CommMask() == 0; })) << "the thread cleared the mask";
    api.Feed("b");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Waits long enough for the event thread to notice the new byte, then drains once; a delivery
    // would show as a second call.
    UiDispatcher::Instance().Drain();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(comm.SendString("still usable"));
    std::string t;
    EXPECT_TRUE(comm.ReadString(t));
    // The failed delivery consumed neither byte, so the read returns both.
    EXPECT_EQ(t, "ab");
    comm.Close();
}

TEST_F(CommFake, WithoutSynchronizeDeliveriesRunOnTheEventThread)
{
    comm.SetSynchronize(false);
    // Atomics are used because OnData writes these on the event thread while this thread polls
    // them.
    std::atomic<bool> other{false};
    std::atomic<int> calls{0};
    const auto self = std::this_thread::get_id();
    comm.OnData = [&](TCustomComm*, std::uint32_t) {
        other = std::this_thread::get_id() != self;
        ++calls;
    };
    OpenPort();
    api.Feed("x");
    // There is no Drain here, so the callback must arrive without the test thread's help.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (calls == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(other);
}

TEST_F(CommFake, CloseRunsADeliveryAlreadyHandedOver)
{
    int calls = 0;
    comm.OnData = [&](TCustomComm* c, std::uint32_t) {
        EXPECT_TRUE(c->Opened()) << "the close waits with the port still open";
        ++calls;
    };
    OpenPort();
    api.Feed("a");
    // Give the event thread time to queue its hand-over, then close without draining.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Close itself runs the delivery queued before it.
    comm.Close();
    EXPECT_EQ(calls, 1);
}

TEST_F(CommFake, DestructionDeliversNothing)
{
    int calls = 0;
    {
        // The component is destroyed with a delivery possibly queued. None may run, and the device
        // must end up closed.
        TXComm port(nullptr, api);
        port.OnData = [&](TCustomComm*, std::uint32_t) { ++calls; };
        ASSERT_TRUE(port.Open());
        api.Feed("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(api.IsOpen());
}

TEST_F(CommFake, LineEventsReachOnCommEventAsTheirMembers)
{
    // The mutex guards the recorded events, which count() also reads.
    std::mutex m;
    std::vector<TDeviceEvents> got;
    // All line events are monitored, so each one can come through.
    comm.SetMonitorEvents({deChar, deCTS, deDSR, deRLSD, deRing, deBreak, deError});
    comm.OnCommEvent = [&](TCustomComm*, TDeviceEvents e) {
        std::lock_guard lock(m);
        got.push_back(e);
    };
    auto count = [&] {
        std::lock_guard lock(m);
        return got.size();
    };
    OpenPort();
    const struct {
        DWORD system;
        TDeviceEvent member;
    } cases[] = {{EV_CTS, deCTS},   {EV_DSR, deDSR},     {EV_RLSD, deRLSD},
                 {EV_RING, deRing}, {EV_BREAK, deBreak}, {EV_ERR, deError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const std::size_t before = count();
        // Each system event must yield one delivery holding just its own member.
        api.RaiseEvents(c.system);
        ASSERT_TRUE(DrainUntil([&] { return count() == before + 1; }));
        std::lock_guard lock(m);
        EXPECT_EQ(got.back(), TDeviceEvents{c.member});
    }
    EXPECT_EQ(api.CallCount("ClearCommError"), 0) << "line events alone query no queue";

    // The driver's error flags stand until a delivery of received bytes queries
    // the input queue, which clears them.
    api.RaiseLineErrors(CE_FRAME | CE_BREAK);
    // One delivery carries both members: the frame error raises deError, and the break raises
    // deBreak.
    ASSERT_TRUE(DrainUntil([&] { return count() == std::size(cases) + 1; }));
    EXPECT_EQ(got.back(), (TDeviceEvents{deBreak, deError}));
    api.Feed("x");
    ASSERT_TRUE(DrainUntil([&] { return count() == std::size(cases) + 2; }));
    EXPECT_EQ(got.back(), TDeviceEvents{deChar});
    // 99 marks the variable, so a value left untouched would show.
    DWORD errors = 99;
    ASSERT_TRUE(api.ClearCommError(comm.PortHandle(), &errors, nullptr));
    EXPECT_EQ(errors, 0u) << "cleared by the delivery's queue count";
    api.RaiseLineErrors(CE_OVERRUN);
    ASSERT_TRUE(api.ClearCommError(comm.PortHandle(), &errors, nullptr));
    // A new overrun stands until this direct query, which reports it.
    EXPECT_EQ(errors, static_cast<DWORD>(CE_OVERRUN));
}

TEST_F(CommFake, EachLineSettingAndOptionIsOneFlagBothWays)
{
    // Under fcCustom on an open port, each setter writes the DCB and each getter decodes it, so
    // every row tests both directions.
    comm.SetFlowControl(fcCustom);
    OpenPort();
    const struct {
        const char* name;
        TDTRSettings dtr;
        TRTSSettings rts;
        TXOnXOffSettings x;
        TCommOptions options;
        DWORD flag;
    } cases[] = {
        {"fsDSROut", {fsDSROut}, {}, {}, {}, fOutxDsrFlow},
        {"fsDTREnabled", {fsDTREnabled}, {}, {}, {}, 0x0010},
        {"fsDTRHandshake", {fsDTRHandshake}, {}, {}, {}, 0x0020},
        {"fsCTSOut", {}, {fsCTSOut}, {}, {}, fOutxCtsFlow},
        {"fsRTSEnabled", {}, {fsRTSEnabled}, {}, {}, 0x1000},
        {"fsRTSHandshake", {}, {fsRTSHandshake}, {}, {}, 0x2000},
        {"RTS toggle", {}, {fsRTSEnabled, fsRTSHandshake}, {}, {}, 0x3000},
        {"fsInX", {}, {}, {fsInX}, {}, fInX},
        {"fsOutX", {}, {}, {fsOutX}, {}, fOutX},
        {"coParityCheck", {}, {}, {}, {coParityCheck}, fParity},
        {"coDSRSensitivity", {}, {}, {}, {coDSRSensitivity}, fDsrSensitivity},
        {"coErrorChar", {}, {}, {}, {coErrorChar}, fErrorChar},
        {"coDiscardNull", {}, {}, {}, {coDiscardNull}, fNull},
        {"coAbortOnError", {}, {}, {}, {coAbortOnError}, fAbortOnError},
        {"coTXContinueOnXOff", {}, {}, {}, {coTXContinueOnXOff}, fTXContinueOnXoff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        comm.SetDTRSettings(c.dtr);
        comm.SetRTSSettings(c.rts);
        comm.SetXOnXOffSettings(c.x);
        comm.SetOptions(c.options);
        EXPECT_EQ(api.lastDcb.Flags, fBinary | c.flag) << "sets to flag word";
        // And back: the readers decode the device's flags.
        EXPECT_EQ(comm.GetDTRSettings(), c.dtr);
        EXPECT_EQ(comm.GetRTSSettings(), c.rts);
        EXPECT_EQ(comm.GetXOnXOffSettings(), c.x);
        EXPECT_EQ(comm.GetOptions(), c.options);
        comm.SetDTRSettings({});
        comm.SetRTSSettings({});
        comm.SetXOnXOffSettings({});
        comm.SetOptions({});
        EXPECT_EQ(api.lastDcb.Flags, fBinary);
    }
}

} // namespace
