#pragma once
// The check of the DTU's answer to a device-socket receive request.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct TSocketReply {
    // The socket number (2 bytes, high first) and the data the socket received.
    QByteArray Data;
    // The result text of a failed check; empty when the reply is good.
    QString FailText;
};

// Checks, in order: something came, AA 55 at offset 0, 0xA2 at offset 4, and
// the checksum over the L bytes from offset 2. A reply shorter than its length
// field announces fails the checksum check without being read beyond its end.
TSocketReply CheckSocketReply(QByteArrayView reply);
