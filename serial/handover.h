#pragma once
// The hand-over of calls from a worker thread to the user-interface thread.
// A worker posts a call and blocks until the UI thread has run it; an exception
// thrown by the call is passed back to the worker. The UI thread runs queued
// calls when it drains the queue: from its event loop (a Qt adapter wakes it
// through the wake hook) or while it waits for a worker to end.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class UiDispatcher {
public:
    static UiDispatcher& Instance();

    // Runs call on the thread that drains, waits for it and rethrows its exception.
    void Synchronize(const std::function<void()>& call);
    // The same for a poster that can watch for its own next work: rather than
    // being woken once the call has run, it sleeps in park() until something
    // of its own wakes it (park may return sooner), then waits for the call as
    // above if it has not run yet. A call that raises wakes it with unpark().
    // True when the call had run by the time park() returned.
    bool Synchronize(const std::function<void()>& call, const std::function<void()>& park,
                     const std::function<void()>& unpark);

    // Runs every queued call; returns how many ran. Calls queued while draining run too.
    int Drain();

    // Blocks until done() is true, running queued calls meanwhile. done is looked at
    // whenever a call has run or Wake() was called, so whoever makes it true calls Wake().
    void WaitUntil(const std::function<bool()>& done);

    // Wakes WaitUntil so it looks at its condition again.
    void Wake();

    // Called (from the posting thread) whenever a call is queued; the Qt adapter
    // uses it to schedule a Drain() on its event loop. Pass nullptr to remove.
    void SetWakeHook(std::function<void()> hook);

private:
    struct Pending;
    // Queues a call and wakes the draining thread; unpark is set before it can run.
    std::shared_ptr<Pending> Post(const std::function<void()>& call,
                                  const std::function<void()>* unpark);

    // One handed-over call. Shared by the poster and the draining thread, so the
    // drainer can still signal it after the poster has gone on.
    struct Pending {
        std::function<void()> call;
        std::exception_ptr error;
        // A parked poster's wake-up for a call that raised; it outlives the call.
        const std::function<void()>* unpark = nullptr;
        // kRunning, then kSleeping while the poster blocks on it (or kParked
        // while it sleeps in its own park), kDone once the call has run: the
        // poster sleeps on this word alone, and running a call wakes its poster
        // only when it sleeps here, taking no shared lock.
        std::atomic<int> state{0};
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Pending>> queue_;
    // The queue's length, written with mutex_ held: a drain of an empty queue
    // (the usual case) takes no lock.
    std::atomic<std::size_t> queued_{0};
    std::function<void()> hook_;
    unsigned wakeCount_ = 0;
};
