#include "handover.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kRunning = 0, kSleeping = 1, kDone = 2, kParked = 3;

// The futex word is the atomic's own storage (an int of the same size).
int* Word(std::atomic<int>& a)
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    return reinterpret_cast<int*>(&a);
}

// Blocks until state is kDone. No spinning: one compare-and-swap, then the kernel.
void WaitDone(std::atomic<int>& state)
{
    int s = state.load(std::memory_order_acquire);
    while (s != kDone) {
        if (s == kRunning && !state.compare_exchange_weak(s, kSleeping, std::memory_order_acquire))
            continue; // s now holds the current value
        syscall(SYS_futex, Word(state), FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0);
        s = state.load(std::memory_order_acquire);
    }
}

void SetDone(std::atomic<int>& state)
{
    if (state.exchange(kDone, std::memory_order_acq_rel) == kSleeping)
        syscall(SYS_futex, Word(state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

UiDispatcher& UiDispatcher::Instance()
{
    // Never destroyed: an event thread that ends by itself after a close from
    // inside its delivery may still be waking the dispatcher as the program exits.
    static UiDispatcher* const instance = new UiDispatcher;
    return *instance;
}

std::shared_ptr<UiDispatcher::Pending> UiDispatcher::Post(const std::function<void()>& call,
                                                          const std::function<void()>* unpark)
{
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    pending->unpark = unpark;
    std::lock_guard lock(mutex_);
    queue_.push_back(pending);
    queued_.store(queue_.size(), std::memory_order_release);
    if (hook_)
        hook_();
    changed_.notify_all();
    return pending;
}

void UiDispatcher::Synchronize(const std::function<void()>& call)
{
    auto pending = Post(call, nullptr);
    WaitDone(pending->state);
    if (pending->error)
        std::rethrow_exception(pending->error);
}

bool UiDispatcher::Synchronize(const std::function<void()>& call, const std::function<void()>& park,
                               const std::function<void()>& unpark)
{
    auto pending = Post(call, &unpark);
    bool ranFirst = true;
    int s = kRunning;
    if (pending->state.compare_exchange_strong(s, kParked, std::memory_order_acquire)) {
        park();
        // Back from the park, maybe before the call ran: then wait for it here.
        s = kParked;
        if (pending->state.compare_exchange_strong(s, kRunning, std::memory_order_acquire))
            ranFirst = false;
    }
    WaitDone(pending->state);
    if (pending->error)
        std::rethrow_exception(pending->error);
    return ranFirst;
}

int UiDispatcher::Drain()
{
    int ran = 0;
    for (;;) {
        if (queued_.load(std::memory_order_acquire) == 0)
            break;
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                break;
            pending = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
        }
        try {
            pending->call();
        } catch (...) {
            pending->error = std::current_exception();
            // A parked poster learns of it now, not at its next work: it is
            // still waiting for this call, so its unpark is still there.
            if (pending->unpark)
                (*pending->unpark)();
        }
        // The error is written before the state, and the poster reads it after.
        SetDone(pending->state);
        ++ran;
    }
    return ran;
}

void UiDispatcher::WaitUntil(const std::function<bool()>& done)
{
    for (;;) {
        Drain();
        std::unique_lock lock(mutex_);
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
