/*
 * Checks cond before each WaitProcessingEvents(10) call, so a cond that already holds returns
 * without running events.
 */
#include "testing/event_wait.h"

#include "local_wait.h"

#include <QElapsedTimer>

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        WaitProcessingEvents(10);
    }
    return true;
}
