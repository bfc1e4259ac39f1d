/*
 * Checks a device-socket reply field by field and returns either its socket number and data or the
 * text of the first check that failed.
 */
#include "socket_reply.h"

#include "DeviceFrame.h"

TSocketReply CheckSocketReply(QByteArrayView reply)
{
    if (reply.isEmpty())
        return {{}, QStringLiteral("[数据读取失败，设备无响应！]")};
    if (reply.size() < 2 || quint8(reply[0]) != 0xAA || quint8(reply[1]) != 0x55)
        return {{}, QStringLiteral("[数据读取失败，返回数据包头非法！]")};
    if (reply.size() < 5 || quint8(reply[4]) != 0xA2)
        return {{}, QStringLiteral("[数据读取失败，返回数据包命令字非法！]")};
    const qsizetype length = (quint8(reply[2]) << 8) | quint8(reply[3]);
    const QString badSum = QStringLiteral("[数据读取失败，返回数据包校验错！]");
    // A length below 3 would give a negative data length. With L = 7 the reply needs 11 bytes:
    // checksum at offsets 9 and 10, data at offsets 5 to 8.
    if (length < 3 || reply.size() < length + 4)
        return {{}, badSum};
    const quint16 stored = quint16((quint8(reply[length + 2]) << 8) | quint8(reply[length + 3]));
    if (orvane::FrameChecksum(reply.sliced(2, length)) != stored)
        return {{}, badSum};
    return {reply.sliced(5, length - 3).toByteArray(), {}};
}
