/*
 * Maps TCustomComm's properties onto the device control block and opens and closes the port.
 * Setters store a value and, while the port is open, rewrite the whole DCB through UpdateDCB.
 * Getters of the line sets first re-read the device's flags through SyncFromDevice. The kDcbFlags
 * table is walked from sets to flags by UpdateDCB and back by SyncFlowSettings. OpenDevice opens
 * the handle, starts the event thread and then applies the DCB, buffers and timeouts; Close and
 * destruction end the event thread before the handle is closed.
 */
#include "XComDrv.h"

using namespace commapi;

std::uint32_t BaudRateValue(TBaudRate rate)
{
    // Indexed by the first 15 TBaudRate members: br9600 is 6, which gives 9600; brCustom (15) or
    // any other value gives 0.
    static constexpr std::uint32_t kTable[15] = {110,   300,   600,    1200,   2400,
                                                 4800,  9600,  14400,  19200,  38400,
                                                 56000, 57600, 115200, 128000, 256000};
    const int i = static_cast<int>(rate);
    return (i >= 0 && i < 15) ? kTable[i] : 0;
}

void InitDCB(DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof(DCB);
}

namespace {

// The device control block's flags that the line sets and the options stand
// for, one row each: UpdateDCB walks the table from the sets to the flag word,
// SyncFlowSettings from the flag word back to the sets. A two-bit control field
// takes one row per bit: DTR or RTS control 1 (enable) and 2 (handshake), so 3
// (RTS toggle) reads back as both.
enum class FlagSet { Dtr, Rts, XOnXOff, Option };
struct DcbFlag {
    FlagSet set;
    // The enumerator of the set named by set, kept as an integer so one table serves all four enum
    // types.
    std::int32_t member;
    // The bits OR-ed into DCB Flags when member is in its set, and tested when decoding.
    DWORD flag;
    bool decoded; // false: written only (coLeaveDTROpen is read back as DTR enable)
};
constexpr DcbFlag kDcbFlags[] = {
    {FlagSet::Dtr, fsDSROut, fOutxDsrFlow, true},
    {FlagSet::Dtr, fsDTREnabled, DTR_CONTROL_ENABLE << fDtrControlShift, true},
    {FlagSet::Dtr, fsDTRHandshake, DTR_CONTROL_HANDSHAKE << fDtrControlShift, true},
    {FlagSet::Rts, fsCTSOut, fOutxCtsFlow, true},
    {FlagSet::Rts, fsRTSEnabled, RTS_CONTROL_ENABLE << fRtsControlShift, true},
    {FlagSet::Rts, fsRTSHandshake, RTS_CONTROL_HANDSHAKE << fRtsControlShift, true},
    {FlagSet::XOnXOff, fsInX, fInX, true},
    {FlagSet::XOnXOff, fsOutX, fOutX, true},
    {FlagSet::Option, coParityCheck, commapi::fParity, true},
    {FlagSet::Option, coDSRSensitivity, fDsrSensitivity, true},
    {FlagSet::Option, coErrorChar, commapi::fErrorChar, true},
    {FlagSet::Option, coDiscardNull, fNull, true},
    {FlagSet::Option, coAbortOnError, fAbortOnError, true},
    {FlagSet::Option, coTXContinueOnXOff, fTXContinueOnXoff, true},
    {FlagSet::Option, coLeaveDTROpen, DTR_CONTROL_ENABLE << fDtrControlShift, false},
};

// The four sets together, so a table row can be tested or added through its set tag alone.
struct LineSets {
    TDTRSettings dtr;
    TRTSSettings rts;
    TXOnXOffSettings xonxoff;
    TCommOptions options;

    bool Holds(const DcbFlag& f) const
    {
        switch (f.set) {
        case FlagSet::Dtr: return dtr.Contains(static_cast<TDTRSetting>(f.member));
        case FlagSet::Rts: return rts.Contains(static_cast<TRTSSetting>(f.member));
        case FlagSet::XOnXOff: return xonxoff.Contains(static_cast<TXOnXOffSetting>(f.member));
        case FlagSet::Option: return options.Contains(static_cast<TCommOption>(f.member));
        }
        // Reached only for a set tag outside the four enumerators.
        return false;
    }
    void Add(const DcbFlag& f)
    {
        switch (f.set) {
        case FlagSet::Dtr: dtr.Include(static_cast<TDTRSetting>(f.member)); break;
        case FlagSet::Rts: rts.Include(static_cast<TRTSSetting>(f.member)); break;
        case FlagSet::XOnXOff: xonxoff.Include(static_cast<TXOnXOffSetting>(f.member)); break;
        case FlagSet::Option: options.Include(static_cast<TCommOption>(f.member)); break;
        }
    }
};

} // namespace

TCustomComm::TCustomComm(void* owner, CommApi& api)
    : api_(api), Owner(owner), FBuffers(std::make_unique<TCommBuffers>(this)),
      FDataControl(std::make_unique<TCommDataControl>(this)),
      FEventChars(std::make_unique<TCommEventChars>(this)),
      FTimeouts(std::make_unique<TCommTimeoutsEx>(this))
{
}

void TCustomComm::ReleaseForDestruction()
{
    // Set first so deliveries still arriving while the event thread is stopped are dropped.
    destroying_ = true;
    if (Opened()) {
        FreeEventThread();
        api_.CloseHandle(Handle);
        // With Handle reset, the second call (base destructor after TXComm's) skips the release.
        Handle = INVALID_HANDLE_VALUE;
    }
}

TCustomComm::~TCustomComm()
{
    ReleaseForDestruction();
}

std::uint8_t TCustomComm::LockState()
{
    // While closed both bits are reported, whatever LockBits holds.
    return Opened() ? LockBits : std::uint8_t(lbSendLocked | lbReadLocked);
}

void TCustomComm::Close()
{
    if (!Opened())
        RaiseDeviceError(sDeviceNotOpened, ecNotOpened);
    // The event thread is ended while the handle is still valid.
    FreeEventThread();
    api_.CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
}

void TCustomComm::FreeEventThread()
{
    // Cleared first so a reentrant close or destruction finds no thread to free twice.
    TCommEventThread* thread = EventThread;
    EventThread = nullptr;
    if (!thread)
        return;
    // From inside one of its own deliveries the thread cannot be waited for (it
    // waits for this very delivery): it ends by itself once the delivery returns.
    if (thread->DeliveringHere()) {
        // Deleting here would wait for this very thread; the delivery is ended and the thread left
        // to free itself.
        EndDeliveryInProgress();
        thread->Orphan();
    } else
        delete thread;
}

bool TCustomComm::OpenDevice()
{
    if (Opened())
        RaiseDeviceError(sDeviceAlreadyOpened, ecAlreadyOpened);
    // Locks left over from a previous session are cleared.
    LockBits = 0;
    Handle = api_.CreateFile(FDeviceName);
    if (!Opened())
        return false;
    // Order: thread, then DCB, buffers and timeouts; each Update raises EDeviceError on failure,
    // so later steps are skipped.
    EventThread = new TCommEventThread(this);
    UpdateDCB();
    UpdateBuffers();
    UpdateTimeouts();
    return true;
}

void TCustomComm::SetDeviceName(const std::string& value)
{
    // Ignored while open; a new name takes effect only through a close and reopen.
    if (!Opened() && value != FDeviceName)
        FDeviceName = value;
}

void TCustomComm::SetBaudRate(TBaudRate value)
{
    if (value == FBaudRate)
        return;
    FBaudRate = value;
    // Switching to brCustom keeps FBaudValue: from br9600 the device stays at 9600 until
    // SetBaudValue.
    if (value == brCustom)
        return;
    FBaudValue = BaudRateValue(value);
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetBaudValue(std::uint32_t value)
{
    // Only a custom rate takes a direct value; with a preset the call is ignored.
    if (FBaudRate != brCustom || value == FBaudValue)
        return;
    FBaudValue = value;
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetFlowControl(TFlowControl value)
{
    if (value == FFlowControl)
        return;
    FFlowControl = value;
    // fcCustom keeps the current sets; any other mode rebuilds them from the mode.
    if (value == fcCustom)
        return;
    SyncFlowSettings(0);
    if (Opened())
        UpdateDCB();
}

TRTSSettings TCustomComm::GetRTSSettings()
{
    SyncFromDevice();
    return FRTSSettings;
}

TDTRSettings TCustomComm::GetDTRSettings()
{
    SyncFromDevice();
    return FDTRSettings;
}

TXOnXOffSettings TCustomComm::GetXOnXOffSettings()
{
    SyncFromDevice();
    return FXOnXOffSettings;
}

TCommOptions TCustomComm::GetOptions()
{
    SyncFromDevice();
    return FOptions;
}

void TCustomComm::SetRTSSettings(TRTSSettings value)
{
    // The getter re-reads the device first, so the comparison is against the live state; outside
    // fcCustom the call is ignored.
    if (FFlowControl != fcCustom || GetRTSSettings() == value)
        return;
    FRTSSettings = value;
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetXOnXOffSettings(TXOnXOffSettings value)
{
    if (FFlowControl != fcCustom || GetXOnXOffSettings() == value)
        return;
    FXOnXOffSettings = value;
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetDTRSettings(TDTRSettings value)
{
    // coLeaveDTROpen forces DTR enabled without handshake.
    if (FOptions.Contains(coLeaveDTROpen)) {
        value.Exclude(fsDTRHandshake);
        value.Include(fsDTREnabled);
    }
    // Enabled and handshake exclude each other: the newly asked one wins.
    if (value.Contains(fsDTRHandshake) && value.Contains(fsDTREnabled)) {
        // Stored {fsDTREnabled}, asked {fsDTREnabled, fsDTRHandshake}: the stored set lacks
        // handshake, so enabled is dropped, leaving {fsDTRHandshake}.
        if (FDTRSettings.Contains(fsDTRHandshake))
            value.Exclude(fsDTRHandshake);
        else
            value.Exclude(fsDTREnabled);
    }
    if (FFlowControl != fcCustom || GetDTRSettings() == value)
        return;
    FDTRSettings = value;
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetOptions(TCommOptions value)
{
    if (Opened()) {
        // coLeaveDTROpen cannot change while the port is open.
        if (FOptions.Contains(coLeaveDTROpen))
            value.Include(coLeaveDTROpen);
        else
            value.Exclude(coLeaveDTROpen);
    }
    // While open, GetOptions decodes the device's flags, so FOptions is compared as the device has
    // it.
    if (GetOptions() == value)
        return;
    FOptions = value;
    // While closed, the mode's sets are rebuilt at once so coLeaveDTROpen's effect on DTR shows;
    // while open, UpdateDCB writes it.
    if (!Opened())
        SyncFlowSettings(0);
    else
        UpdateDCB();
}

void TCustomComm::SyncFlowSettings(DWORD flags)
{
    // Example fcDtrDsr: DTR becomes {fsDSROut, fsDTREnabled}, RTS {fsRTSEnabled}, XOn/XOff empty.
    if (flags == 0 || (!Opened() && FFlowControl != fcCustom)) {
        FRTSSettings = {};
        FDTRSettings = {};
        FXOnXOffSettings = {};
        switch (FFlowControl) {
        case fcRtsCts: FRTSSettings = {fsCTSOut, fsRTSHandshake}; break;
        case fcDtrDsr:
            FDTRSettings = {fsDSROut};
            FRTSSettings = {fsRTSEnabled};
            break;
        case fcSoftware: FXOnXOffSettings = {fsInX, fsOutX}; break;
        case fcNone:
        case fcCustom: break;
        }
        // Every mode but fcNone also enables DTR, including fcCustom when flags is 0.
        if (FFlowControl != fcNone)
            FDTRSettings.Include(fsDTREnabled);
        if (FOptions.Contains(coLeaveDTROpen)) {
            FDTRSettings.Include(fsDTREnabled);
            FDTRSettings.Exclude(fsDTRHandshake);
        }
        return;
    }
    if (!Opened())
        return; // closed with fcCustom: the stored sets stand

    // The flag table read backwards; coLeaveDTROpen is no flag of its own and stays.
    LineSets sets;
    if (FOptions.Contains(coLeaveDTROpen))
        sets.options.Include(coLeaveDTROpen);
    // The decoded sets replace all four stored sets, options included: RTS control 3 reads back as
    // both fsRTSEnabled and fsRTSHandshake.
    for (const DcbFlag& f : kDcbFlags)
        if (f.decoded && (flags & f.flag))
            sets.Add(f);
    FDTRSettings = sets.dtr;
    FRTSSettings = sets.rts;
    FXOnXOffSettings = sets.xonxoff;
    FOptions = sets.options;
}

void TCustomComm::SyncFromDevice()
{
    DCB dcb;
    // A closed port or a failed read leaves the stored sets untouched.
    if (Opened() && ReadDCB(dcb))
        SyncFlowSettings(dcb.Flags);
}

bool TCustomComm::ReadDCB(DCB& dcb)
{
    InitDCB(dcb);
    return api_.GetCommState(Handle, dcb);
}

bool TCustomComm::UpdateDCB()
{
    DCB dcb;
    InitDCB(dcb);
    // fBinary is always set; every other bit comes from the table.
    DWORD flags = fBinary;
    const LineSets sets{FDTRSettings, FRTSSettings, FXOnXOffSettings, FOptions};
    for (const DcbFlag& f : kDcbFlags)
        if (sets.Holds(f))
            flags |= f.flag;
    // Both limits are a quarter of the input queue: 2048 gives 512.
    dcb.XonLim = static_cast<WORD>(FBuffers->InputSize() / 4);
    dcb.XoffLim = static_cast<WORD>(FBuffers->InputSize() / 4);
    dcb.BaudRate = FBaudValue;
    // db4 is 0, so db4 gives 4 and db8 gives 8 data bits.
    dcb.ByteSize = static_cast<BYTE>(FDataControl->DataBits() + 4);
    // Parity and stop bits pass their enum ordinals as they are: paEven is 2, sb2 is 2.
    dcb.Parity = static_cast<BYTE>(FDataControl->Parity());
    dcb.StopBits = static_cast<BYTE>(FDataControl->StopBits());
    dcb.XonChar = FEventChars->XonChar();
    dcb.XoffChar = FEventChars->XoffChar();
    dcb.EvtChar = FEventChars->EventChar();
    dcb.ErrorChar = FEventChars->ErrorChar();
    dcb.EofChar = FEventChars->EofChar();
    dcb.Flags = flags;
    if (!api_.SetCommState(Handle, dcb))
        RaiseDeviceError(sUpdateDCBError, ecUpdateDCB);
    // Failure raises, so the result is never false.
    return true;
}

bool TCustomComm::UpdateBuffers()
{
    // Pending I/O is aborted and both queues are emptied before resizing, so queued data is lost
    // on every call.
    api_.PurgeComm(Handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!api_.SetupComm(Handle, FBuffers->InputSize(), FBuffers->OutputSize()))
        RaiseDeviceError(sUpdateBuffersError, ecUpdateBuffers);
    return true;
}

bool TCustomComm::UpdateTimeouts()
{
    // All five fields are assigned below before use.
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = FTimeouts->ReadInterval();
    t.ReadTotalTimeoutMultiplier = FTimeouts->ReadMultiplier();
    t.ReadTotalTimeoutConstant = FTimeouts->ReadConstant();
    t.WriteTotalTimeoutMultiplier = FTimeouts->WriteMultiplier();
    t.WriteTotalTimeoutConstant = FTimeouts->WriteConstant();
    if (!api_.SetCommTimeouts(Handle, t))
        RaiseDeviceError(sUpdateTimeoutsError, ecUpdateTimeouts);
    return true;
}
