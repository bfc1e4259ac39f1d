#pragma once
// Wakes a Qt event loop whenever the serial component hands a call over to the
// user-interface thread, and drains the hand-over queue there.

#include <QObject>

class UiHandover : public QObject {
    Q_OBJECT
public:
    // Installs itself as the hand-over queue's wake hook; lives on the UI thread.
    explicit UiHandover(QObject* parent = nullptr);
    ~UiHandover() override;

private:
    void drain();
};
