/*
 * Waits while the event loop keeps running, using a local QEventLoop that a single-shot precise
 * timer quits, or makes one pass of processEvents.
 */
#include "local_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void WaitProcessingEvents(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms < 0 ? 0 : ms);
    loop.exec();
}

void ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}
