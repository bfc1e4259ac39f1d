#include "qt_handover.h"

#include "handover.h"

#include <QMetaObject>

UiHandover::UiHandover(QObject* parent) : QObject(parent)
{
    UiDispatcher::Instance().SetWakeHook(
        [this] { QMetaObject::invokeMethod(this, &UiHandover::drain, Qt::QueuedConnection); });
}

UiHandover::~UiHandover()
{
    UiDispatcher::Instance().SetWakeHook(nullptr);
}

void UiHandover::drain()
{
    UiDispatcher::Instance().Drain();
}
