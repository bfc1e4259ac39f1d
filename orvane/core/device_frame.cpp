/*
 * Builds DTU frames and judges replies as pure functions on byte strings. BuildFrameBytes lays out
 * header, length, prefix, word, data and checksum. The checks share HoldsAnnouncedLength and
 * ChecksumMatches, and the checksum must only be read after the length check. For example, prefix
 * text "01", command 0x1234 and no data give L = 1 + 2 + 0 + 2 = 5. The checksum is 0x05 + 0x01 +
 * 0x12 + 0x34 = 0x4C, so the frame is AA 55 00 05 01 12 34 00 4C, nine bytes, L + 4.
 */
#include "core/device_frame.h"

#include "core/hex_text.h"

#include <stdexcept>

namespace orvane {

namespace {

quint8 ByteAt(QByteArrayView bytes, qsizetype i)
{
    return static_cast<quint8>(bytes[i]);
}

// True when the reply holds its length field and all the L + 4 bytes it
// announces; only then may the checksum be read.
bool HoldsAnnouncedLength(QByteArrayView reply)
{
    // The size test comes first so the length word at offset 2 is read inside the reply.
    return reply.size() >= 4 && reply.size() >= qsizetype(WordAt(reply, 2)) + 4;
}

// The checksum over the L bytes from offset 2 against the word at L + 2.
// Requires HoldsAnnouncedLength.
bool ChecksumMatches(QByteArrayView reply)
{
    const qsizetype l = WordAt(reply, 2);
    // The checksum word sits at L + 2, so its last byte is at L + 3, inside the L + 4 bytes
    // already proven present.
    return FrameChecksum(reply.sliced(2, l)) == WordAt(reply, l + 2);
}

} // namespace

QByteArray PrefixFromText(QStringView prefixText)
{
    return HexToBin(prefixText);
}

TFrame BuildFrameBytes(QStringView prefixText, quint16 command, QByteArrayView data)
{
    TFrame frame;
    frame.Prefix = PrefixFromText(prefixText);
    // With prefix and data at most 65531, L is at most 65535 and fits the 16-bit field.
    if (frame.Prefix.size() + data.size() > MaxFramePayload)
        throw std::length_error("frame too long: prefix and data exceed 65531 bytes");
    const auto l = static_cast<quint16>(frame.Prefix.size() + 2 + data.size() + 2);
    QByteArray& bytes = frame.Bytes;
    bytes.reserve(l + 4);
    bytes.append('\xAA').append('\x55');
    bytes.append(WordToBytes(l));
    bytes.append(frame.Prefix);
    bytes.append(WordToBytes(command));
    bytes.append(data);
    // At this point the bytes from offset 2 are exactly the L bytes the checksum covers: length
    // field, prefix, word and data.
    bytes.append(WordToBytes(FrameChecksum(QByteArrayView(bytes).sliced(2))));
    return frame;
}

quint16 WordAt(QByteArrayView bytes, qsizetype i)
{
    return static_cast<quint16>(ByteAt(bytes, i) << 8 | ByteAt(bytes, i + 1));
}

bool StartsWithHeader(QByteArrayView bytes)
{
    return bytes.size() >= 2 && ByteAt(bytes, 0) == 0xAA && ByteAt(bytes, 1) == 0x55;
}

QByteArrayView FromFrameHeader(QByteArrayView reply)
{
    const qsizetype start = reply.indexOf(QByteArrayView("\xAA\x55", 2));
    // Only a header found after offset 0 moves the start; when none is found (-1) or it is already
    // at 0, the reply is kept as it is.
    return start > 0 ? reply.sliced(start) : reply;
}

quint16 FrameChecksum(QByteArrayView bytes)
{
    quint16 sum = 0;
    for (const char b : bytes)
        sum = static_cast<quint16>(sum + static_cast<quint8>(b));
    return sum;
}

quint16 CommandWordFromText(QStringView text)
{
    const auto high = HexToInt(text.mid(0, 2));
    const auto low = HexToInt(text.mid(2, 2)); // mid() gives an empty view past the end
    // For example, "E050" gives 0xE0 * 256 + 0x50 = 0xE050.
    return static_cast<quint16>(high * 256 + low);
}

QString GetCmdCall(QStringView name)
{
    return QStringLiteral("GetCmd(\"%1\");").arg(name);
}

int CheckAck(QByteArrayView reply)
{
    if (reply.isEmpty())
        return rcNoReply;
    reply = FromFrameHeader(reply);
    if (!StartsWithHeader(reply))
        return rcBadReply;
    if (!HoldsAnnouncedLength(reply))
        return rcNoReply;
    if (!ChecksumMatches(reply))
        return rcChecksumError;
    // An acknowledgement carries only its word and checksum, for example AA 55 00 04 00 F0 00 F4.
    if (WordAt(reply, 2) != 4)
        return rcNoReply;
    switch (WordAt(reply, 4)) {
    case AckAcceptedWord: return rcAccepted;
    case AckRefusedWord: return rcRefused;
    default: return rcBadReply;
    }
}

TValueReply CheckValueReply(QByteArrayView reply, quint16 expectedWord)
{
    if (reply.isEmpty())
        return {rcNoReply, false};
    // Unlike CheckAck, no leading bytes are skipped: the header must stand at offset 0.
    if (!StartsWithHeader(reply))
        return {rcBadReply, false};
    // Six bytes are needed before the word at offset 4 can be read.
    if (reply.size() < 6)
        return {rcNoReply, false};
    if (WordAt(reply, 4) != expectedWord)
        return {rcBadReply, true};
    if (!HoldsAnnouncedLength(reply))
        return {rcNoReply, false};
    if (!ChecksumMatches(reply))
        return {rcChecksumError, false};
    // A value reply is header, L of 5, word, one value byte and checksum: 9 bytes.
    if (reply.size() != 9)
        return {rcNoReply, false};
    return {ByteAt(reply, 6), false};
}

QByteArray CheckDataReply(QByteArrayView reply)
{
    if (!StartsWithHeader(reply) || !HoldsAnnouncedLength(reply) || !ChecksumMatches(reply))
        return {};
    const qsizetype l = WordAt(reply, 2);
    if (l <= 4)
        return {};
    // L counts the word, the data and the checksum, so the data is L - 4 bytes starting after the
    // word at offset 6.
    return reply.sliced(6, l - 4).toByteArray();
}

TSocketReply CheckSocketReply(QByteArrayView reply)
{
    if (reply.isEmpty())
        return {{}, QStringLiteral("[数据读取失败，设备无响应！]")};
    if (!StartsWithHeader(reply))
        return {{}, QStringLiteral("[数据读取失败，返回数据包头非法！]")};
    // The size test keeps the read of byte 4 inside the reply.
    if (reply.size() < 5 || ByteAt(reply, 4) != SocketReceiveReplyMark)
        return {{}, QStringLiteral("[数据读取失败，返回数据包命令字非法！]")};
    // The mark byte is counted in L, so L is 3 at least.
    if (WordAt(reply, 2) < 3 || !HoldsAnnouncedLength(reply) || !ChecksumMatches(reply))
        return {{}, QStringLiteral("[数据读取失败，返回数据包校验错！]")};
    // L counts the mark, the data and the checksum, so the data is L - 3 bytes starting at offset
    // 5.
    return {reply.sliced(5, WordAt(reply, 2) - 3).toByteArray(), {}};
}

} // namespace orvane
