#pragma once
// Waits that keep the window live: the Qt event loop runs while they wait.

// Runs a local event loop for about `ms` milliseconds (precise timer).
void WaitProcessingEvents(int ms);
// Lets the event loop handle what is pending, without waiting.
void ProcessPendingEvents();
