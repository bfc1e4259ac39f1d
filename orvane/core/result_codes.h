#pragma once
// The result codes of the device requests: the reply checkers give the first
// five, the command routines pass them on and add their own.

namespace orvane {

enum TReplyCode : int {
    rcAccepted = 0,       // acknowledgement 0x00F0; also a request with nothing to do
    rcRefused = -1,       // acknowledgement 0x00F1
    rcNoReply = -2,       // nothing came, or a reply of the wrong length (also: shorter
                          // than its length field announces)
    rcBadReply = -3,      // no AA 55 header; also an acknowledgement with another word,
                          // and a value reply with another reply word
    rcChecksumError = -4, // the checksum does not match
    rcPortClosed = -5,    // the work-mode switch needs the serial port, which is closed
    rcNotConfigured = -6, // the mode access code is not configured; nothing was sent
    rcValueTooLong = -7,  // a set command's value with the prefix does not fit a frame;
                          // nothing was sent
};

// The codes that have a result text, from rcAccepted down to this one.
inline constexpr int rcLastWithText = rcChecksumError;

} // namespace orvane
