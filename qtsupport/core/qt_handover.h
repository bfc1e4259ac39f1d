#pragma once
// Wakes a Qt event loop whenever the serial component hands a call over to the
// user-interface thread, and drains the hand-over queue there.

#include <QObject>

#include <atomic>

class UiHandover : public QObject {
    Q_OBJECT
public:
    // Installs itself as the hand-over queue's wake hook; lives on the UI thread.
    explicit UiHandover(QObject* parent = nullptr);
    ~UiHandover() override;

private:
    void drain();
    // A drain is queued on the event loop and has not started yet: calls handed
    // over meanwhile run in it, so they queue no further event (nor wake-up).
    std::atomic<bool> drainQueued_{false};
};
