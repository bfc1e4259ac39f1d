#include "UiDispatcher.h"
#include "XComDrv.h"

using namespace commapi;

TCommEventThread::TCommEventThread(TCustomComm* comm) : Comm(comm)
{
    CommApi& api = Comm->Api();
    StopEvent = api.CreateEvent(true, false);
    api.SetCommMask(Comm->Handle, kEventMask);
    thread_ = std::thread([this] { Execute(); });
}

TCommEventThread::~TCommEventThread()
{
    if (orphaned_)
        return; // the thread frees itself: nothing to wait for
    CommApi& api = Comm->Api();
    api.SetEvent(StopEvent);
    api.Sleep(0);
    // Deliveries that the thread has handed over still run while we wait for it.
    UiDispatcher::Instance().WaitUntil([this] { return finished_.load(); });
    thread_.join();
}

void TCommEventThread::Orphan()
{
    orphaned_ = true;
    Comm->Api().SetEvent(StopEvent);
    thread_.detach();
}

void TCommEventThread::Execute()
{
    CommApi& api = Comm->Api();
    const HANDLE port = Comm->Handle;
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(true, true);
    try {
        for (;;) {
            api.WaitCommEvent(port, &EventMask, &ov);
            const HANDLE events[2] = {StopEvent, ov.hEvent};
            const DWORD which = api.WaitForMultipleObjects(2, events, false, INFINITE);
            DWORD unused = 0;
            if (which != WAIT_OBJECT_0 + 1 || !api.GetOverlappedResult(port, &ov, &unused, false))
                break;
            if (Comm->Synchronize())
                UiDispatcher::Instance().Synchronize([this] { DoEvents(); });
            else
                DoEvents();
            // Closed or freed from inside that delivery: Comm may be gone.
            if (orphaned_)
                break;
        }
    } catch (...) {
        // A delivery that raised ends the thread silently; the port stays open.
    }
    // Clearing the mask also completes a wait that is still pending on ov. (After
    // an orphaning the port is closed already, and this fails harmlessly.)
    api.SetCommMask(port, 0);
    api.CloseHandle(ov.hEvent);
    api.CloseHandle(StopEvent);
    if (orphaned_) {
        // Whoever waits for the component's threads to be gone learns it here:
        // the thread touches the component no more.
        UiDispatcher::Instance().Wake();
        delete this;
        return;
    }
    finished_ = true;
    UiDispatcher::Instance().Wake();
}

void TCommEventThread::DoEvents()
{
    if (EventMask == 0 || Comm == nullptr)
        return;
    struct Marker {
        std::atomic<std::thread::id>& on;
        explicit Marker(std::atomic<std::thread::id>& o) : on(o)
        {
            on = std::this_thread::get_id();
        }
        ~Marker() { on = std::thread::id(); }
    } marker(deliveringOn_);
    Comm->DispatchEvents(TDeviceEvents::FromBits(static_cast<std::uint16_t>(EventMask & 0xFFFF)));
}

// Lets a delivery find out that a callback freed the component under it.
class DeliveryScope {
public:
    explicit DeliveryScope(TCustomComm& comm) : comm_(comm), outer_(comm.destroyedFlag_)
    {
        comm_.destroyedFlag_ = &destroyed_;
    }
    ~DeliveryScope()
    {
        if (destroyed_) {
            if (outer_)
                *outer_ = true; // an enclosing delivery must stop too
        } else {
            comm_.destroyedFlag_ = outer_;
        }
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    bool Destroyed() const { return destroyed_; }

private:
    TCustomComm& comm_;
    bool* outer_;
    bool destroyed_ = false;
};

void TCustomComm::DispatchEvents(TDeviceEvents events)
{
    if (!Opened() || destroying_)
        return;
    DoCommEvent(events);
}

void TCustomComm::DoCommEvent(TDeviceEvents events)
{
    DeliveryScope scope(*this);
    if (events.Contains(deChar) || events.Contains(deFlag)) {
        DoData(QueueCount(0));
        // OnData may have closed the port or freed the component: nothing more then.
        if (scope.Destroyed() || !Opened())
            return;
    }
    const TDeviceEvents reported = events * FMonitorEvents;
    if (OnCommEvent && !reported.Empty()) {
        // A copy runs, so a callback that frees the component does not free itself.
        const TCommEvent call = OnCommEvent;
        call(this, reported);
    }
}

void TCustomComm::DoData(std::uint32_t received)
{
    if (OnData) {
        const TDataEvent call = OnData;
        call(this, received);
    }
}
