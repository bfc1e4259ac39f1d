/*
 * Renders bytes as the frame log's hex text, writing a chosen run of them as asterisks so that
 * part never reaches the log.
 */
#include "frame_log.h"

#include "HexText.h"

QString MaskedLogHex(QByteArrayView bytes, qsizetype hiddenFrom, qsizetype hiddenCount)
{
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Example: with hiddenFrom 1 and hiddenCount 2, four bytes give "xx ** ** xx "; a count of
        // zero or less hides nothing.
        const bool hidden = hiddenCount > 0 && i >= hiddenFrom && i - hiddenFrom < hiddenCount;
        text += hidden ? QStringLiteral("**") : orvane::ByteToHex(quint8(bytes[i]));
        text += ' ';
    }
    return text;
}
