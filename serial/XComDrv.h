#pragma once
// The serial-port component: settings vocabulary, the four settings objects,
// TCustomComm/TXComm and the port event thread.
//   XComDrv.cpp       properties, device settings, open and close
//   XComDrv_settings.cpp  the settings objects
//   XComDrv_events.cpp    the event thread and event dispatch
//   XAsync.cpp        queue counts, timed send and read
//   XComDrv_open_config.cpp, XComDrv_open_transmitter.cpp
//                     Open and the low-level write in the configuration program's
//                     form and the transmitter program's; a program links one

#include "XComErr.h"
#include "os/commapi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

// A set of enumeration members: member n is bit n.
template <typename E, typename Storage>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members)
            bits_ = static_cast<Storage>(bits_ | Bit(m));
    }
    static constexpr TSet FromBits(Storage bits)
    {
        TSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr Storage Bits() const { return bits_; }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(E m)
    {
        bits_ = static_cast<Storage>(bits_ | Bit(m));
        return *this;
    }
    constexpr TSet& Exclude(E m)
    {
        bits_ = static_cast<Storage>(bits_ & ~Bit(m));
        return *this;
    }
    constexpr TSet operator+(TSet o) const
    {
        return FromBits(static_cast<Storage>(bits_ | o.bits_));
    }
    constexpr TSet operator-(TSet o) const
    {
        return FromBits(static_cast<Storage>(bits_ & ~o.bits_));
    }
    constexpr TSet operator*(TSet o) const
    {
        return FromBits(static_cast<Storage>(bits_ & o.bits_));
    }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr Storage Bit(E m)
    {
        return static_cast<Storage>(Storage{1} << static_cast<int>(m));
    }
    Storage bits_ = 0;
};

enum TBaudRate : std::int32_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom
};
enum TDataBits : std::int32_t { db4, db5, db6, db7, db8 };
enum TParity : std::int32_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits : std::int32_t { sb1, sb1p5, sb2 };
enum TFlowControl : std::int32_t { fcNone, fcRtsCts, fcDtrDsr, fcSoftware, fcCustom };
enum TCommOption : std::int32_t {
    coAbortOnError,
    coDiscardNull,
    coDSRSensitivity,
    coErrorChar,
    coParityCheck,
    coTXContinueOnXOff,
    coLeaveDTROpen
};
enum TDeviceEvent : std::int32_t {
    deChar,
    deFlag,
    deOutEmpty,
    deCTS,
    deDSR,
    deRLSD,
    deBreak,
    deError,
    deRing,
    dePrintError,
    deIn80Full,
    deProv1,
    deProv2
};
enum TRTSSetting : std::int32_t { fsCTSOut, fsRTSEnabled, fsRTSHandshake };
enum TDTRSetting : std::int32_t { fsDSROut, fsDTREnabled, fsDTRHandshake };
enum TXOnXOffSetting : std::int32_t { fsInX, fsOutX };

using TRTSSettings = TSet<TRTSSetting, std::uint8_t>;
using TDTRSettings = TSet<TDTRSetting, std::uint8_t>;
using TXOnXOffSettings = TSet<TXOnXOffSetting, std::uint8_t>;
using TCommOptions = TSet<TCommOption, std::uint8_t>;
using TDeviceEvents = TSet<TDeviceEvent, std::uint16_t>;

// The number of a baud preset; brCustom has none (0).
std::uint32_t BaudRateValue(TBaudRate rate);

class TCustomComm;
class DeliveryScope;

// The bits of LockState: a send refused from inside OnSend, a read from inside OnRead.
enum TLockBit : std::uint8_t { lbSendLocked = 0x01, lbReadLocked = 0x02 };

using TCommEvent = std::function<void(TCustomComm* Sender, TDeviceEvents Events)>;
using TDataEvent = std::function<void(TCustomComm* Sender, std::uint32_t Received)>;
using TNotifyEvent = std::function<void(TCustomComm* Sender)>;

class TCommDataControl {
public:
    explicit TCommDataControl(TCustomComm* comm) : Comm(comm) {}
    TDataBits DataBits() const { return FDataBits; }
    TParity Parity() const { return FParity; }
    TStopBits StopBits() const { return FStopBits; }
    void SetDataBits(TDataBits value);
    void SetParity(TParity value);
    void SetStopBits(TStopBits value);

private:
    TDataBits FDataBits = db8;
    TParity FParity = paNone;
    TStopBits FStopBits = sb1;
    TCustomComm* Comm;
};

class TCommBuffers {
public:
    explicit TCommBuffers(TCustomComm* comm) : Comm(comm) {}
    std::uint16_t InputSize() const { return FInputSize; }
    std::uint16_t OutputSize() const { return FOutputSize; }
    std::uint16_t InputTimeout() const { return FInputTimeout; }
    std::uint16_t OutputTimeout() const { return FOutputTimeout; }
    // index 0: InputSize, 1: OutputSize. The value is clamped to 128 ... the system's limit.
    void SetSize(int index, std::uint32_t value);
    void SetInputSize(std::uint32_t value) { SetSize(0, value); }
    void SetOutputSize(std::uint32_t value) { SetSize(1, value); }
    // Read by Read and Send at each call; nothing is re-applied.
    void SetInputTimeout(std::uint16_t value) { FInputTimeout = value; }
    void SetOutputTimeout(std::uint16_t value) { FOutputTimeout = value; }

private:
    std::uint16_t FInputSize = 2048;
    std::uint16_t FInputTimeout = 500;
    std::uint16_t FOutputSize = 2048;
    std::uint16_t FOutputTimeout = 500;
    TCustomComm* Comm;
};

class TCommEventChars {
public:
    explicit TCommEventChars(TCustomComm* comm) : Comm(comm) {}
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    char ErrorChar() const { return FErrorChar; }
    char EventChar() const { return FEventChar; }
    char EofChar() const { return FEofChar; }
    // index 0 Xon, 1 Xoff, 2 Eof, 3 Error, 4 Event.
    void SetChar(int index, char value);
    void SetXonChar(char c) { SetChar(0, c); }
    void SetXoffChar(char c) { SetChar(1, c); }
    void SetEofChar(char c) { SetChar(2, c); }
    void SetErrorChar(char c) { SetChar(3, c); }
    void SetEventChar(char c) { SetChar(4, c); }

private:
    char FXonChar = 0x11;
    char FXoffChar = 0x13;
    char FErrorChar = 0x00;
    char FEventChar = 0x0A;
    char FEofChar = 0x00;
    TCustomComm* Comm;
};

class TCommTimeoutsEx {
public:
    explicit TCommTimeoutsEx(TCustomComm* comm) : Comm(comm) {}
    std::uint32_t ReadInterval() const { return FReadInterval; }
    std::uint32_t ReadMultiplier() const { return FReadMultiplier; }
    std::uint32_t ReadConstant() const { return FReadConstant; }
    std::uint32_t WriteMultiplier() const { return FWriteMultiplier; }
    std::uint32_t WriteConstant() const { return FWriteConstant; }
    // index 0 ReadInterval, 1 ReadMultiplier, 2 ReadConstant, 3 WriteMultiplier, 4 WriteConstant.
    void SetTimeout(int index, std::uint32_t value);
    void SetReadInterval(std::uint32_t v) { SetTimeout(0, v); }
    void SetReadMultiplier(std::uint32_t v) { SetTimeout(1, v); }
    void SetReadConstant(std::uint32_t v) { SetTimeout(2, v); }
    void SetWriteMultiplier(std::uint32_t v) { SetTimeout(3, v); }
    void SetWriteConstant(std::uint32_t v) { SetTimeout(4, v); }

private:
    std::uint32_t FReadInterval = 1;
    std::uint32_t FReadMultiplier = 0;
    std::uint32_t FReadConstant = 1;
    std::uint32_t FWriteMultiplier = 0;
    std::uint32_t FWriteConstant = 1;
    TCustomComm* Comm;
};

class TCommEventThread {
public:
    explicit TCommEventThread(TCustomComm* comm);
    // Stops the thread and waits for it, running queued hand-overs meanwhile.
    ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    // The comm event bits that the thread asks the port for: all but EV_TXEMPTY.
    static constexpr commapi::DWORD kEventMask = 0x1FFB;

    // True on the thread that is carrying out one of this thread's deliveries.
    bool DeliveringHere() const { return deliveringOn_.load() == std::this_thread::get_id(); }
    // Used in place of destruction from inside a delivery, which cannot wait for
    // the thread: tells it to stop; it ends once the delivery has returned,
    // delivers nothing more, releases its events and frees itself.
    void Orphan();

private:
    void Execute();
    void DoEvents();

    commapi::HANDLE StopEvent = 0;
    commapi::DWORD EventMask = 0;
    TCustomComm* Comm;
    std::atomic<bool> finished_{false};
    std::atomic<std::thread::id> deliveringOn_{};
    bool orphaned_ = false; // set inside a delivery, read by the thread after it
    std::thread thread_;
};

class TCustomComm {
public:
    // owner is kept for the form that holds the component; it is not used.
    explicit TCustomComm(void* owner = nullptr, commapi::CommApi& api = commapi::SystemCommApi());
    virtual ~TCustomComm();
    TCustomComm(const TCustomComm&) = delete;
    TCustomComm& operator=(const TCustomComm&) = delete;

    // lbSendLocked and lbReadLocked; both while the port is closed.
    virtual std::uint8_t LockState();
    // The configuration program's form raises EDeviceError 65535 for a device that
    // cannot be opened; the transmitter program's form returns false instead.
    virtual bool Open();
    virtual void Close();
    bool Opened() const { return Handle != commapi::INVALID_HANDLE_VALUE; }

    // Properties.
    const std::string& DeviceName() const { return FDeviceName; }
    void SetDeviceName(const std::string& value);
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate value);
    std::uint32_t BaudValue() const { return FBaudValue; }
    void SetBaudValue(std::uint32_t value);
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl value);
    TRTSSettings GetRTSSettings();
    void SetRTSSettings(TRTSSettings value);
    TDTRSettings GetDTRSettings();
    void SetDTRSettings(TDTRSettings value);
    TXOnXOffSettings GetXOnXOffSettings();
    void SetXOnXOffSettings(TXOnXOffSettings value);
    TCommOptions GetOptions();
    void SetOptions(TCommOptions value);
    TDeviceEvents MonitorEvents() const { return FMonitorEvents; }
    void SetMonitorEvents(TDeviceEvents value) { FMonitorEvents = value; }
    bool Synchronize() const { return FSynchronize.load(); }
    void SetSynchronize(bool value) { FSynchronize.store(value); }

    TCommBuffers& Buffers() { return *FBuffers; }
    TCommDataControl& DataControl() { return *FDataControl; }
    TCommEventChars& EventChars() { return *FEventChars; }
    TCommTimeoutsEx& Timeouts() { return *FTimeouts; }

    TCommEvent OnCommEvent;
    TDataEvent OnData;
    TNotifyEvent OnRead;
    TNotifyEvent OnSend;

    // Apply one group of settings to the open device; true or EDeviceError 3, 6, 7.
    bool UpdateDCB();
    bool UpdateBuffers();
    bool UpdateTimeouts();

    // Data path.
    std::uint32_t QueueCount(int index);
    std::uint32_t SendTimed(const void* buffer, std::uint32_t count, std::uint32_t timeout);
    std::uint32_t ReadTimed(void* buffer, std::uint32_t count, std::uint32_t timeout);
    std::uint32_t Send(const void* buffer, std::uint32_t count);
    std::uint32_t Read(void* buffer, std::uint32_t count);
    bool SendString(const std::string& text);
    bool ReadString(std::string& text);

    // Entry of an event delivery; dropped while closed or being destroyed.
    void DispatchEvents(TDeviceEvents events);

    commapi::CommApi& Api() { return api_; }
    commapi::HANDLE PortHandle() const { return Handle; }

protected:
    virtual void DoCommEvent(TDeviceEvents events);
    virtual void DoData(std::uint32_t received);
    // The destructor's release of the port: stops deliveries and ends the event
    // thread, then closes the device. A derived destructor calls it first, so no
    // delivery on the event thread makes a virtual call while the object's type
    // is changing under it; it does nothing the second time.
    void ReleaseForDestruction();

private:
    friend class TCommEventThread;

    // Derive mode for a flag word of 0 (or a closed port without fcCustom), else
    // decode the line sets and options from the device's flags.
    void SyncFlowSettings(commapi::DWORD flags);
    bool ReadDCB(commapi::DCB& dcb);
    // While open, brings the stored line sets and options into line with the device.
    void SyncFromDevice();
    void FreeEventThread();
    // Called from inside a delivery that closes or frees the component.
    void EndDeliveryInProgress();
    // What both forms of Open do: error 2 when already open; the device handle;
    // then the event thread and the three groups of settings. False when the
    // device could not be opened.
    bool OpenDevice();

    // The innermost delivery in progress. A close or destruction from inside it
    // ends it (and those around it): the rest of the delivery leaves the
    // component alone, which by then may be open again or gone.
    DeliveryScope* deliveryScope_ = nullptr;
    friend class DeliveryScope;

    commapi::CommApi& api_;
    void* Owner;
    commapi::HANDLE Handle = commapi::INVALID_HANDLE_VALUE;
    TBaudRate FBaudRate = br9600;
    std::uint32_t FBaudValue = 9600;
    std::unique_ptr<TCommBuffers> FBuffers;
    std::unique_ptr<TCommDataControl> FDataControl;
    std::string FDeviceName = "COM2";
    TDTRSettings FDTRSettings;
    std::unique_ptr<TCommEventChars> FEventChars;
    TDeviceEvents FMonitorEvents{deChar, deFlag, deOutEmpty};
    TFlowControl FFlowControl = fcNone;
    TCommOptions FOptions;
    TRTSSettings FRTSSettings;
    std::atomic<bool> FSynchronize{true};
    std::unique_ptr<TCommTimeoutsEx> FTimeouts;
    TXOnXOffSettings FXOnXOffSettings;
    TCommEventThread* EventThread = nullptr;
    std::uint8_t LockBits = 0;
    std::atomic<bool> destroying_{false};
};

class TXComm : public TCustomComm {
public:
    using TCustomComm::TCustomComm;
    ~TXComm() override { ReleaseForDestruction(); }
};

// Plain routines of the data path: one overlapped write or read, the bytes moved.
// Errors 11 and 10 (the transmitter program's write never raises, waits at most
// 1000 ms and cancels a write still pending then).
std::uint32_t WriteOverlapped(commapi::CommApi& api, commapi::HANDLE handle, const void* buffer,
                              std::uint32_t count);
std::uint32_t ReadOverlapped(commapi::CommApi& api, commapi::HANDLE handle, void* buffer,
                             std::uint32_t count);

// Fills a DCB with zeros and sets its length field.
void InitDCB(commapi::DCB& dcb);
