#pragma once
// The hand-over of calls from a worker thread to the user-interface thread.
// A worker posts a call and blocks until the UI thread has run it; an exception
// thrown by the call is passed back to the worker. The UI thread runs queued
// calls when it drains the queue: from its event loop (a Qt adapter wakes it
// through the wake hook) or while it waits for a worker to end.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

class UiDispatcher {
public:
    static UiDispatcher& Instance();

    // Runs call on the thread that drains, waits for it and rethrows its exception.
    void Synchronize(const std::function<void()>& call);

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
    struct Pending {
        std::function<void()> call;
        std::exception_ptr error;
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending*> queue_;
    std::function<void()> hook_;
    unsigned wakeCount_ = 0;
};
