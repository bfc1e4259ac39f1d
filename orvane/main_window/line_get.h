#pragma once
// The holder of the bytes that one receive poll took, on their way to the
// transparent test's log.

#include <QByteArray>

namespace orvane {

class TLineGet {
public:
    // The bytes received in the current poll.
    QByteArray Buffer;

    void Clear();
    // Writes the buffer's line to the test log of the main window, counts its
    // bytes into ReceivedBytes and empties it.
    void ShowReceived();
};

} // namespace orvane
