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
    CommApi& api = Comm->Api();
    api.SetEvent(StopEvent);
    api.Sleep(0);
    // Deliveries that the thread has handed over still run while we wait for it.
    UiDispatcher::Instance().WaitUntil([this] { return finished_.load(); });
    thread_.join();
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
        }
    } catch (...) {
        // A delivery that raised ends the thread silently; the port stays open.
    }
    // Clearing the mask also completes a wait that is still pending on ov.
    api.SetCommMask(port, 0);
    api.CloseHandle(ov.hEvent);
    api.CloseHandle(StopEvent);
    finished_ = true;
    UiDispatcher::Instance().Wake();
}

void TCommEventThread::DoEvents()
{
    if (EventMask != 0 && Comm != nullptr)
        Comm->DispatchEvents(
            TDeviceEvents::FromBits(static_cast<std::uint16_t>(EventMask & 0xFFFF)));
}

void TCustomComm::DispatchEvents(TDeviceEvents events)
{
    if (!Opened() || destroying_)
        return;
    DoCommEvent(events);
}

void TCustomComm::DoCommEvent(TDeviceEvents events)
{
    if (events.Contains(deChar) || events.Contains(deFlag))
        DoData(QueueCount(0));
    const TDeviceEvents reported = events * FMonitorEvents;
    if (OnCommEvent && !reported.Empty())
        OnCommEvent(this, reported);
}

void TCustomComm::DoData(std::uint32_t received)
{
    if (OnData)
        OnData(this, received);
}
