#pragma once
// Ends the program on SIGTERM, SIGINT and SIGHUP (a session logout sends
// SIGTERM) as a close of its windows does: every top-level window is closed and
// the event loops end, so the windows' destructors run and a serial port they
// hold is released (its exclusive mode cleared) rather than left held by a
// process killed by the signal's default action.
//
// The signal handler only writes the signal's number to a pipe; a socket
// notifier on the pipe does the closing on the user-interface thread. One
// instance at a time; its destruction puts the previous handlers back.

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

private:
    void Arrived();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
