/*
 * Converts between QString and GBK bytes with Qt's codecs, throwing std::runtime_error when no GBK
 * codec is available.
 */
#include "Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

QByteArray ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    // The codec is checked on each call.
    if (!encoder.isValid())
        throw std::runtime_error("GBK encoding is not available");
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
