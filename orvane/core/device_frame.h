#pragma once
// Frames of the DTU link and the checks of its replies, as pure functions over
// byte strings. Waiting, sending and logging live with the main window; these
// functions only build and judge bytes (the socket receive check also names
// the fault in the window's words).
//
// Frame: AA 55, L (16 bits), prefix, command word, data, checksum (16 bits);
// L = prefix + 2 + data + 2, the checksum is the wrapping 16-bit sum of the
// L bytes from offset 2 (length field, prefix, word, data). All 16-bit fields
// are high byte first. Replies carry no prefix: their word follows L.

#include "core/result_codes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace orvane {

// Command words built into the program.
inline constexpr quint16 CmdSelectChannel = 0xE050; // data: channel, 1 byte
inline constexpr quint16 CmdGetSignal = 0xE023;     // value reply, word 0xE023
inline constexpr quint16 CmdGetClock = 0x700E;      // data reply
inline constexpr quint16 CmdSetClock = 0x700D;      // data: 19 characters of date and time
inline constexpr quint16 CmdEnterWorkMode = 0xE022; // data: mode byte, then the mode access code
inline constexpr quint16 CmdSocketCreate = 0x0060;
inline constexpr quint16 CmdSocketConnect = 0x0061;
inline constexpr quint16 CmdSocketSend = 0x0062;
inline constexpr quint16 CmdSocketReceive = 0x0063;
inline constexpr quint16 CmdSocketDisconnect = 0x0064;
inline constexpr quint16 CmdSocketClose = 0x0065;
inline constexpr quint16 CmdReadParams = 0x7000; // read request on channels above 0

// Words inside replies.
inline constexpr quint16 AckAcceptedWord = 0x00F0;
inline constexpr quint16 AckRefusedWord = 0x00F1;
inline constexpr quint16 StatusReplyWord = 0xE004;
inline constexpr quint16 SignalReplyWord = 0xE023;
inline constexpr quint16 ReadReplyWordMain = 0xF000;   // read-all reply on channels above 0
inline constexpr quint8 SocketReceiveReplyMark = 0xA2; // byte 4 of a socket receive reply

// Largest prefix + data that a frame can carry (L is 16 bits).
inline constexpr qsizetype MaxFramePayload = 65531;
// The longest frame: header, a length field of 65535 and the bytes it counts.
// A reply wait collects no more than this.
inline constexpr qsizetype MaxFrameBytes = 65539;

// A frame and the prefix bytes it carries (the caller keeps them as FramePrefix).
struct TFrame {
    QByteArray Bytes;
    QByteArray Prefix;
};

// The prefix bytes of the script's prefix text: pairs of characters from the
// start through HexToInt, an odd last character dropped; empty text, no bytes.
QByteArray PrefixFromText(QStringView prefixText);

// Builds the frame of command and data behind the prefix made from prefixText.
// Throws std::length_error when prefix + data exceed MaxFramePayload, since
// the length field could not say how long the frame is.
TFrame BuildFrameBytes(QStringView prefixText, quint16 command, QByteArrayView data);

// The wrapping 16-bit sum of all bytes.
quint16 FrameChecksum(QByteArrayView bytes);

// The big-endian 16-bit word at i; i + 1 must lie inside bytes.
quint16 WordAt(QByteArrayView bytes, qsizetype i);
// True when bytes begin with the header 0xAA 0x55.
bool StartsWithHeader(QByteArrayView bytes);
// The reply from its first 0xAA 0x55 on; as it is when the header is not in it.
QByteArrayView FromFrameHeader(QByteArrayView reply);

// The command word of a script answer: HexToInt of characters 1-2 times 256
// plus HexToInt of characters 3-4; missing characters count as empty text (0),
// later characters are ignored.
quint16 CommandWordFromText(QStringView text);

// The script texts that ask for a command word and for the frame prefix.
QString GetCmdCall(QStringView name); // GetCmd("CMD_RESET");
inline constexpr const char16_t* PrevCmdCall = u"PrevCmd();";

// Acknowledgement check. Skips bytes before the first AA 55, then: no header
// -3, shorter than L + 4 bytes -2, checksum -4, L not 4 -2, word 00F0 0,
// 00F1 -1, any other word -3. Bytes after the checksum are ignored. An empty
// reply gives -2.
int CheckAck(QByteArrayView reply);

// Value reply (status, signal): AA 55 must stand at offset 0.
struct TValueReply {
    int Result = rcNoReply; // the value byte 0..255, or a negative code
    bool WrongWord = false; // the reply word was not the expected one (Result is -3);
                            // the caller writes its own text for this case
};
// Order: empty -2, no header -3, too short to hold its word -2, wrong word,
// shorter than L + 4 bytes -2, checksum -4, not exactly 9 bytes -2, else byte 6.
TValueReply CheckValueReply(QByteArrayView reply, quint16 expectedWord);

// Data reply: the L - 4 bytes after the reply word (the word is not looked
// at); empty when the reply is empty, lacks AA 55 at offset 0, is shorter
// than L + 4 bytes or fails its checksum, and for L of 4 or less.
QByteArray CheckDataReply(QByteArrayView reply);

// The answer to a device-socket receive request.
struct TSocketReply {
    // The socket number (2 bytes, high first) and the data the socket received.
    QByteArray Data;
    // The result text of a failed check; empty when the reply is good.
    QString FailText;
};

// Checks, in order: something came, AA 55 at offset 0, 0xA2 at offset 4, and
// the checksum over the L bytes from offset 2 (L of 3 at least). A reply
// shorter than its length field announces fails the checksum check without
// being read beyond its end.
TSocketReply CheckSocketReply(QByteArrayView reply);

} // namespace orvane
