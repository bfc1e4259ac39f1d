#pragma once
// A test's wait for something the event loop brings about: the loop runs while
// it waits.

#include <functional>

// Lets the event loop run until cond holds (true) or timeoutMs passed (false).
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 3000);
