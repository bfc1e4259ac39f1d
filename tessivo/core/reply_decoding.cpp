/*
 * Decodes transmitter replies into record text and current-value lines, reading bytes as unsigned
 * and 16-bit words big-endian, with the reply's size checked before each read.
 */
#include "core/reply_decoding.h"

#include "core/hex_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tessivo {

namespace {

unsigned ByteAt(std::string_view data, std::size_t index)
{
    // The cast through uint8 makes 0xAA read as 170, not as a negative char.
    return static_cast<std::uint8_t>(data[index]);
}

unsigned WordAt(std::string_view data, std::size_t index)
{
    // Big-endian: bytes 03 E8 give 1000.
    return ByteAt(data, index) * 256 + ByteAt(data, index + 1);
}

} // namespace

std::string_view StripRadioHeader(std::string_view data)
{
    if (data.size() >= 2 && ByteAt(data, 0) == 0xAA && ByteAt(data, 1) == 0x55)
        return data.substr(std::min(data.size(), kRadioHeaderSize));
    return data;
}

QString ValueText(float value)
{
    // Non-finite values get fixed texts of the same five-character width that "%5.2f" gives.
    if (std::isnan(value))
        return QStringLiteral("  nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("  inf") : QStringLiteral(" -inf");
    return QString::asprintf("%5.2f", static_cast<double>(value));
}

std::optional<QString> TransmitterRecord(std::string_view reply, const QString& when)
{
    if (reply.size() < kShortestRecordReply)
        return std::nullopt;
    QString record = QLatin1Char('[') + when;
    record += QString::asprintf("] %.2d号变送器 ", static_cast<int>(ByteAt(reply, 0)));
    // Bytes 3 to 6 are a big-endian IEEE float: 41 20 00 00 gives 10.00.
    const std::uint32_t bits = (ByteAt(reply, 3) << 24) | (ByteAt(reply, 4) << 16) |
                               (ByteAt(reply, 5) << 8) | ByteAt(reply, 6);
    record += QStringLiteral(" 液位/压力数值=") + ValueText(std::bit_cast<float>(bits));
    if (reply.size() == 15 || reply.size() == 23) {
        // The word at byte 7 is in hundredths of a volt: 0x0168 is 360, shown as 3.60V.
        record += QString::asprintf(" 电池电压=%5.2fV", WordAt(reply, 7) / 100.0);
        record += QString::asprintf(" 信号质量CSQ=%d", static_cast<int>(WordAt(reply, 9)));
        // Bit 0 is the pressure alarm and bit 1 the low-battery alarm.
        const unsigned flags = ByteAt(reply, 12);
        if (flags & 0x01)
            record += QStringLiteral(" 压力报警！");
        if (flags & 0x02)
            record += QStringLiteral(" 电池电压低报警！");
    }
    if (reply.size() == 23)
        record += QStringLiteral(" 云ID:") + StrToHexText(reply.substr(13, 8));
    return record;
}

QStringList CurrentValueLines(std::string_view reply)
{
    QStringList lines;
    for (std::size_t k = 1; k <= 8; ++k) {
        QString line = QStringLiteral("I%1：").arg(k);
        // Line k needs bytes 2k+1 and 2k+2, so all eight lines need at least 19 bytes; a word of
        // 2500 gives 5.
        if (2 * k + 2 < reply.size())
            line += QString::number(WordAt(reply, 2 * k + 1) / 500.0, 'g', 15);
        lines << line;
    }
    return lines;
}

} // namespace tessivo
