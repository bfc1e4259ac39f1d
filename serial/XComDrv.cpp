#include "XComDrv.h"

using namespace commapi;

std::uint32_t BaudRateValue(TBaudRate rate)
{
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

TCustomComm::TCustomComm(void* owner, CommApi& api)
    : api_(api), Owner(owner), FBuffers(std::make_unique<TCommBuffers>(this)),
      FDataControl(std::make_unique<TCommDataControl>(this)),
      FEventChars(std::make_unique<TCommEventChars>(this)),
      FTimeouts(std::make_unique<TCommTimeoutsEx>(this))
{
}

TCustomComm::~TCustomComm()
{
    destroying_ = true;
    if (Opened()) {
        FreeEventThread();
        api_.CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    if (destroyedFlag_)
        *destroyedFlag_ = true;
}

std::uint8_t TCustomComm::LockState()
{
    return Opened() ? LockBits : 0x03;
}

void TCustomComm::Close()
{
    if (!Opened())
        RaiseDeviceError(sDeviceNotOpened, 1);
    FreeEventThread();
    api_.CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
}

void TCustomComm::FreeEventThread()
{
    TCommEventThread* thread = EventThread;
    EventThread = nullptr;
    if (!thread)
        return;
    // From inside one of its own deliveries the thread cannot be waited for (it
    // waits for this very delivery): it ends by itself once the delivery returns.
    if (thread->DeliveringHere())
        thread->Orphan();
    else
        delete thread;
}

bool TCustomComm::OpenDevice()
{
    if (Opened())
        RaiseDeviceError(sDeviceAlreadyOpened, 2);
    LockBits = 0;
    Handle = api_.CreateFile(FDeviceName);
    if (!Opened())
        return false;
    EventThread = new TCommEventThread(this);
    UpdateDCB();
    UpdateBuffers();
    UpdateTimeouts();
    return true;
}

void TCustomComm::SetDeviceName(const std::string& value)
{
    if (!Opened() && value != FDeviceName)
        FDeviceName = value;
}

void TCustomComm::SetBaudRate(TBaudRate value)
{
    if (value == FBaudRate)
        return;
    FBaudRate = value;
    if (value == brCustom)
        return;
    FBaudValue = BaudRateValue(value);
    if (Opened())
        UpdateDCB();
}

void TCustomComm::SetBaudValue(std::uint32_t value)
{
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
    if (FOptions.Contains(coLeaveDTROpen)) {
        value.Exclude(fsDTRHandshake);
        value.Include(fsDTREnabled);
    }
    // Enabled and handshake exclude each other: the newly asked one wins.
    if (value.Contains(fsDTRHandshake) && value.Contains(fsDTREnabled)) {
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
    if (GetOptions() == value)
        return;
    FOptions = value;
    if (!Opened())
        SyncFlowSettings(0);
    else
        UpdateDCB();
}

void TCustomComm::SyncFlowSettings(DWORD flags)
{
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

    const DWORD dtr = (flags & fDtrControlMask) >> fDtrControlShift;
    const DWORD rts = (flags & fRtsControlMask) >> fRtsControlShift;
    TDTRSettings d;
    if (dtr & DTR_CONTROL_HANDSHAKE)
        d.Include(fsDTRHandshake);
    if (dtr & DTR_CONTROL_ENABLE)
        d.Include(fsDTREnabled);
    if (flags & fOutxDsrFlow)
        d.Include(fsDSROut);
    TRTSSettings r;
    if (rts & RTS_CONTROL_HANDSHAKE)
        r.Include(fsRTSHandshake);
    if (rts & RTS_CONTROL_ENABLE)
        r.Include(fsRTSEnabled);
    if (flags & fOutxCtsFlow)
        r.Include(fsCTSOut);
    TXOnXOffSettings x;
    if (flags & fOutX)
        x.Include(fsOutX);
    if (flags & fInX)
        x.Include(fsInX);
    TCommOptions o;
    if (FOptions.Contains(coLeaveDTROpen))
        o.Include(coLeaveDTROpen);
    if (flags & commapi::fParity)
        o.Include(coParityCheck);
    if (flags & fDsrSensitivity)
        o.Include(coDSRSensitivity);
    if (flags & commapi::fErrorChar)
        o.Include(coErrorChar);
    if (flags & fNull)
        o.Include(coDiscardNull);
    if (flags & fAbortOnError)
        o.Include(coAbortOnError);
    if (flags & fTXContinueOnXoff)
        o.Include(coTXContinueOnXOff);
    FDTRSettings = d;
    FRTSSettings = r;
    FXOnXOffSettings = x;
    FOptions = o;
}

void TCustomComm::SyncFromDevice()
{
    DCB dcb;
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
    DWORD flags = fBinary;
    if (FDTRSettings.Contains(fsDSROut))
        flags |= fOutxDsrFlow;
    if (FDTRSettings.Contains(fsDTREnabled))
        flags |= DTR_CONTROL_ENABLE << fDtrControlShift;
    if (FDTRSettings.Contains(fsDTRHandshake))
        flags |= DTR_CONTROL_HANDSHAKE << fDtrControlShift;
    if (FRTSSettings.Contains(fsCTSOut))
        flags |= fOutxCtsFlow;
    if (FRTSSettings.Contains(fsRTSEnabled))
        flags |= RTS_CONTROL_ENABLE << fRtsControlShift;
    if (FRTSSettings.Contains(fsRTSHandshake))
        flags |= RTS_CONTROL_HANDSHAKE << fRtsControlShift;
    if (FXOnXOffSettings.Contains(fsInX))
        flags |= fInX;
    if (FXOnXOffSettings.Contains(fsOutX))
        flags |= fOutX;
    dcb.XonLim = static_cast<WORD>(FBuffers->InputSize() / 4);
    dcb.XoffLim = static_cast<WORD>(FBuffers->InputSize() / 4);
    dcb.BaudRate = FBaudValue;
    dcb.ByteSize = static_cast<BYTE>(FDataControl->DataBits() + 4);
    dcb.Parity = static_cast<BYTE>(FDataControl->Parity());
    dcb.StopBits = static_cast<BYTE>(FDataControl->StopBits());
    dcb.XonChar = FEventChars->XonChar();
    dcb.XoffChar = FEventChars->XoffChar();
    dcb.EvtChar = FEventChars->EventChar();
    dcb.ErrorChar = FEventChars->ErrorChar();
    dcb.EofChar = FEventChars->EofChar();
    if (FOptions.Contains(coParityCheck))
        flags |= commapi::fParity;
    if (FOptions.Contains(coDSRSensitivity))
        flags |= fDsrSensitivity;
    if (FOptions.Contains(coErrorChar))
        flags |= commapi::fErrorChar;
    if (FOptions.Contains(coDiscardNull))
        flags |= fNull;
    if (FOptions.Contains(coAbortOnError))
        flags |= fAbortOnError;
    if (FOptions.Contains(coTXContinueOnXOff))
        flags |= fTXContinueOnXoff;
    if (FOptions.Contains(coLeaveDTROpen))
        flags |= DTR_CONTROL_ENABLE << fDtrControlShift;
    dcb.Flags = flags;
    if (!api_.SetCommState(Handle, dcb))
        RaiseDeviceError(sUpdateDCBError, 3);
    return true;
}

bool TCustomComm::UpdateBuffers()
{
    api_.PurgeComm(Handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!api_.SetupComm(Handle, FBuffers->InputSize(), FBuffers->OutputSize()))
        RaiseDeviceError(sUpdateBuffersError, 6);
    return true;
}

bool TCustomComm::UpdateTimeouts()
{
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = FTimeouts->ReadInterval();
    t.ReadTotalTimeoutMultiplier = FTimeouts->ReadMultiplier();
    t.ReadTotalTimeoutConstant = FTimeouts->ReadConstant();
    t.WriteTotalTimeoutMultiplier = FTimeouts->WriteMultiplier();
    t.WriteTotalTimeoutConstant = FTimeouts->WriteConstant();
    if (!api_.SetCommTimeouts(Handle, t))
        RaiseDeviceError(sUpdateTimeoutsError, 7);
    return true;
}
