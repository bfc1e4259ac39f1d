#pragma once
// The read-parameters reply: its checks and the walk over the parameter
// records in it, as pure functions over bytes. The window's ParseParamRecords
// shows each record the walk hands it; the texts of the outcomes live there.
//
// Record: RLEN (16 bits, high byte first) = 2 + value length, the parameter
// number (16 bits), the value bytes. A record takes RLEN + 2 bytes.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace orvane {

enum class ParamReplyStatus {
    Ok,
    NoReply,     // nothing came
    BadHeader,   // no AA 55 at the start once the bytes before the first AA 55 are dropped
    BadCommand,  // shorter than five bytes, or the byte after the length field is not the expected
                 // one
    BadChecksum, // the last two bytes are not the sum of the bytes from offset 2 before them
};

struct ParamReply {
    ParamReplyStatus Status = ParamReplyStatus::NoReply;
    QByteArray Records; // Ok only: the record bytes
};

// Checks a reply in this order: empty; bytes before the first AA 55 dropped;
// header; byte 4 against expectedByte (the high byte of the reply word); the
// checksum, taken from the end of what arrived. The records are the
// L - 4 - prefixLength bytes from offset 6 + prefixLength, fewer when the reply
// ends sooner, none when that count is 0 or less.
ParamReply CheckParamReply(QByteArrayView reply, quint8 expectedByte, qsizetype prefixLength = 0);

// Hands each record to show, in order: while four or more bytes remain, the
// number and the RLEN - 2 value bytes (fewer when the bytes end sooner, none
// for RLEN of 2 or less); then RLEN + 2 bytes are dropped (all that remain,
// when fewer). Every step moves on by two bytes at least and nothing is read
// past the end. show returns false to end the walk. Returns the records shown.
qsizetype WalkParamRecords(QByteArrayView records,
                           const std::function<bool(quint16 number, QByteArrayView value)>& show);

} // namespace orvane
