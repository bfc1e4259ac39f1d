/*
 * Hands calls from worker threads to whichever thread drains the queue. Synchronize queues a call
 * and blocks until Drain has run it, then rethrows any exception from it. WaitUntil alternates
 * Drain with waits on the shared condition variable, which wake on a new queue entry or a Wake.
 * mutex_ guards the queue, each Pending's result, the hook and wakeCount_.
 */
#include "UiDispatcher.h"

UiDispatcher& UiDispatcher::Instance()
{
    static UiDispatcher instance;
    return instance;
}

void UiDispatcher::Synchronize(const std::function<void()>& call)
{
    // Pending lives on this stack and the queue holds only its address, so this frame must outlive
    // the call; the wait below ensures it.
    Pending pending;
    pending.call = call;
    std::unique_lock lock(mutex_);
    queue_.push_back(&pending);
    // The hook runs while mutex_ is held, so it must not call SetWakeHook or Drain on this thread.
    if (hook_)
        hook_();
    changed_.notify_all();
    changed_.wait(lock, [&] { return pending.done; });
    if (pending.error)
        std::rethrow_exception(pending.error);
}

int UiDispatcher::Drain()
{
    int ran = 0;
    for (;;) {
        Pending* pending = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                break;
            pending = queue_.front();
            queue_.pop_front();
        }
        std::exception_ptr error;
        try {
            // Runs without the lock, so the call may itself Wake or queue further calls.
            pending->call();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            pending->error = error;
            // Once done is set the waiting worker may return and destroy *pending, so it is not
            // touched after this block.
            pending->done = true;
        }
        changed_.notify_all();
        ++ran;
    }
    return ran;
}

void UiDispatcher::WaitUntil(const std::function<bool()>& done)
{
    for (;;) {
        Drain();
        std::unique_lock lock(mutex_);
        // Taken before done() is tested: a Wake between the test and the wait changes wakeCount_,
        // so it is not lost.
        const unsigned seen = wakeCount_;
        lock.unlock();
        if (done())
            return;
        lock.lock();
        changed_.wait(lock, [&] { return !queue_.empty() || wakeCount_ != seen; });
    }
}

void UiDispatcher::Wake()
{
    // Notified under the lock: a thread that wakes us as its last act (and is
    // never joined) is done with the dispatcher once the lock is free again.
    std::lock_guard lock(mutex_);
    ++wakeCount_;
    changed_.notify_all();
}

void UiDispatcher::SetWakeHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}
