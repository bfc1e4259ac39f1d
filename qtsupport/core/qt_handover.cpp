#include "qt_handover.h"

#include "handover.h"

#include <QMetaObject>

UiHandover::UiHandover(QObject* parent) : QObject(parent)
{
    UiDispatcher::Instance().SetWakeHook([this] {
        if (!drainQueued_.exchange(true, std::memory_order_acq_rel))
            QMetaObject::invokeMethod(this, &UiHandover::drain, Qt::QueuedConnection);
    });
}

UiHandover::~UiHandover()
{
    UiDispatcher::Instance().SetWakeHook(nullptr);
}

void UiHandover::drain()
{
    // Cleared first: a call handed over from here on queues a drain of its own.
    // An exchange, not a store: it is ordered against the poster's exchange, so
    // either that poster queues a new drain or this drain sees its call.
    drainQueued_.exchange(false, std::memory_order_acq_rel);
    UiDispatcher::Instance().Drain();
}
