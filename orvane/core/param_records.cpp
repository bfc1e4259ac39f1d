#include "core/param_records.h"

#include <algorithm>

namespace orvane {

namespace {

qint64 Word(QByteArrayView bytes, qsizetype at)
{
    return (qint64(quint8(bytes[at])) << 8) | quint8(bytes[at + 1]);
}

} // namespace

ParamReply CheckParamReply(QByteArrayView reply, quint8 expectedByte, qsizetype prefixLength)
{
    ParamReply result;
    if (reply.isEmpty())
        return result;
    const qsizetype header = reply.indexOf(QByteArrayView("\xAA\x55", 2));
    if (header > 0)
        reply = reply.sliced(header);
    if (header < 0) {
        result.Status = ParamReplyStatus::BadHeader;
        return result;
    }
    if (reply.size() < 5 || quint8(reply[4]) != expectedByte) {
        result.Status = ParamReplyStatus::BadCommand;
        return result;
    }
    const qint64 length = Word(reply, 2);
    quint16 sum = 0;
    for (qsizetype i = 2; i < reply.size() - 2; ++i)
        sum = quint16(sum + quint8(reply[i]));
    if (Word(reply, reply.size() - 2) != sum) {
        result.Status = ParamReplyStatus::BadChecksum;
        return result;
    }
    result.Status = ParamReplyStatus::Ok;
    const qint64 start = 6 + qint64(std::max<qsizetype>(prefixLength, 0));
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
        const qint64 rlen = Word(records, 0);
        const quint16 number = quint16(Word(records, 2));
        const qint64 valueLength = std::clamp<qint64>(rlen - 2, 0, records.size() - 4);
        ++shown;
        if (!show(number, records.sliced(4, qsizetype(valueLength))))
            break;
        records = records.sliced(qsizetype(std::min<qint64>(rlen + 2, records.size())));
    }
    return shown;
}

} // namespace orvane
