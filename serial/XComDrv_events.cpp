#include "XComDrv.h"
#include "handover.h"

#include <algorithm>
#include <functional>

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
    // While a delivery waits for the user-interface thread, the thread watches
    // the port for what its next wait would find, so the end of the delivery
    // need not wake it: the next bytes or events do, or the stop event.
    const std::function<void()> park = [&] { api.WaitCommActivity(port, 1, &StopEvent); };
    const std::function<void()> unpark = [&api, stop = StopEvent] { api.SetEvent(stop); };
    constexpr int kMaxParkPause = 64;
    int parkPause = 0, parkPauseNext = 1;
    try {
        for (;;) {
            api.WaitCommEvent(port, &EventMask, &ov);
            const HANDLE events[2] = {StopEvent, ov.hEvent};
            const DWORD which = api.WaitForMultipleObjects(2, events, false, INFINITE);
            DWORD unused = 0;
            if (which != WAIT_OBJECT_0 + 1 || !api.GetOverlappedResult(port, &ov, &unused, false))
                break;
            if (Comm->Synchronize()) {
                // Parking pays off between sparse events; under steady traffic
                // the next bytes come before the delivery has run, the park's
                // wake-up is wasted and the usual one still needed, so a park
                // cut short keeps the thread from parking for a while (longer
                // each time, up to kMaxParkPause deliveries).
                if (parkPause > 0) {
                    --parkPause;
                    UiDispatcher::Instance().Synchronize([this] { DoEvents(); });
                } else if (UiDispatcher::Instance().Synchronize([this] { DoEvents(); }, park,
                                                                unpark)) {
                    parkPauseNext = 1;
                } else {
                    parkPause = parkPauseNext;
                    parkPauseNext = std::min(parkPauseNext * 2, kMaxParkPause);
                }
            } else {
                DoEvents();
            }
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

// Lets a delivery find out that a callback closed or freed the component
// under it.
class DeliveryScope {
public:
    explicit DeliveryScope(TCustomComm& comm) : comm_(comm), outer_(comm.deliveryScope_)
    {
        comm_.deliveryScope_ = this;
    }
    ~DeliveryScope()
    {
        if (ended_) {
            if (outer_)
                outer_->ended_ = true; // an enclosing delivery must stop too
        } else {
            comm_.deliveryScope_ = outer_;
        }
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    bool Ended() const { return ended_; }
    void End() { ended_ = true; }

private:
    TCustomComm& comm_;
    DeliveryScope* outer_;
    bool ended_ = false;
};

void TCustomComm::EndDeliveryInProgress()
{
    if (deliveryScope_)
        deliveryScope_->End();
    deliveryScope_ = nullptr;
}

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
        if (scope.Ended() || !Opened())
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
