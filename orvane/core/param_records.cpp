/*
 * Checks a read-parameters reply and walks its records. CheckParamReply returns record bytes only
 * with Ok status. WalkParamRecords then hands each number and value to a callback until the
 * callback returns false or fewer than four bytes remain.
 */
#include "core/param_records.h"

#include "core/device_frame.h"

#include <algorithm>

namespace orvane {

ParamReply CheckParamReply(QByteArrayView reply, quint8 expectedByte, qsizetype prefixLength)
{
    ParamReply result;
    if (reply.isEmpty())
        return result;
    reply = FromFrameHeader(reply);
    if (!StartsWithHeader(reply)) {
        result.Status = ParamReplyStatus::BadHeader;
        return result;
    }
    // The size test comes first so that reply[4] is never read past the end.
    if (reply.size() < 5 || quint8(reply[4]) != expectedByte) {
        result.Status = ParamReplyStatus::BadCommand;
        return result;
    }
    const qint64 length = WordAt(reply, 2);
    // The sum covers every byte from offset 2 up to the last two, whatever the
    // length field says: it is taken from the end of what arrived.
    if (WordAt(reply, reply.size() - 2) != FrameChecksum(reply.sliced(2, reply.size() - 4))) {
        result.Status = ParamReplyStatus::BadChecksum;
        return result;
    }
    result.Status = ParamReplyStatus::Ok;
    const qint64 start = 6 + qint64(std::max<qsizetype>(prefixLength, 0));
    // Example: length 10 and prefix 0 give start 6 and count 6; if only 9 bytes arrived, the count
    // is min(6, 3) = 3. A negative prefix counts as 0.
    const qint64 count = std::min(length - 4 - qint64(std::max<qsizetype>(prefixLength, 0)),
                                  qint64(reply.size()) - start);
    if (count > 0)
        result.Records = reply.sliced(qsizetype(start), qsizetype(count)).toByteArray();
    return result;
}

qsizetype WalkParamRecords(QByteArrayView records,
                           const std::function<bool(quint16 number, QByteArrayView value)>& show)
{
    qsizetype shown = 0;
    while (records.size() >= 4) {
        const qint64 rlen = WordAt(records, 0);
        const quint16 number = WordAt(records, 2);
        // RLEN 1 gives no value bytes; RLEN 100 with only 8 bytes left gives 4 value bytes.
        const qint64 valueLength = std::clamp<qint64>(rlen - 2, 0, records.size() - 4);
        ++shown;
        if (!show(number, records.sliced(4, qsizetype(valueLength))))
            break;
        // Even with RLEN 0 the view moves on by 2 bytes, so the loop always shrinks and ends.
        records = records.sliced(qsizetype(std::min<qint64>(rlen + 2, records.size())));
    }
    return shown;
}

} // namespace orvane
