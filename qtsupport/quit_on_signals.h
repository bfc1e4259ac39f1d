#pragma once
// Ends the program on SIGTERM, SIGINT and SIGHUP (a session logout sends
// SIGTERM) as a close of its windows does: every top-level window is closed and
// the event loops end, so the windows' destructors run and a serial port they
// hold is released (its exclusive mode cleared) rather than left held by a
// process killed by the signal's default action.
//
// The signal handler only writes the signal's number to a pipe; a socket
// notifier on the pipe does the closing on the user-interface thread, from
// whichever event loop runs: the main loop, a modal box's own loop, or a box
// shown while the windows are being built, before the main loop has started.
// Every running event loop ends at once, and one started afterwards (another
// box) returns at once, so nothing waits for an answer. The program's main
// runs its loop through Exec, which ends at once when the signal came before.
// One instance at a time; its destruction puts the previous handlers back.

#include <QObject>

class QSocketNotifier;

class QuitOnSignals : public QObject {
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The signals handled.
    static constexpr int kSignals[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */};

    // Whether one of the signals has arrived.
    bool Requested() const { return requested_; }

    // The application's main loop (QCoreApplication::exec), with its exit
    // code; when a signal came before the loop started, the windows are
    // closed as the signal asked and 0 is returned without running it.
    int Exec();

private:
    void Arrived();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
