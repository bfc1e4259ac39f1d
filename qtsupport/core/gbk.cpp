/*
 * Converts between QString and GBK bytes with Qt's string encoder and decoder. ToGbk and FromGbk
 * throw std::runtime_error when no GBK codec is available. DecodeGbk and EncodeGbkExact report
 * failure in their results instead, and both check the round trip back.
 */
#include "gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

QByteArray ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        throw std::runtime_error("GBK encoding is not available");
    // Encoding errors are not checked here; EncodeGbkExact is the checked form.
    QByteArray bytes = encoder.encode(text);
    return bytes;
}

QString FromGbk(QByteArrayView bytes)
{
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        throw std::runtime_error("GBK encoding is not available");
    QString text = decoder.decode(bytes);
    return text;
}

GbkDecoded DecodeGbk(QByteArrayView bytes)
{
    GbkDecoded result;
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        return result;
    result.Text = decoder.decode(bytes);
    if (decoder.hasError())
        return result;
    QStringEncoder encoder("GBK");
    const QByteArray again = encoder.encode(result.Text);
    // Valid bytes count as lossless only when encoding the text again gives exactly the same
    // bytes.
    result.Lossless = !encoder.hasError() && QByteArrayView(again) == bytes;
    return result;
}

std::optional<QByteArray> EncodeGbkExact(QStringView text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    // Some characters map one way only (a fallback mapping); the trip back
    // shows them.
    QStringDecoder decoder("GBK");
    const QString back = decoder.decode(bytes);
    if (decoder.hasError() || back != text)
        return std::nullopt;
    return bytes;
}

bool GbkHolds(QStringView text)
{
    return EncodeGbkExact(text).has_value();
}
