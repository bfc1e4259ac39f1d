#pragma once
// GBK (code page 936), the programs' text and file encoding: the plain
// conversions, and the checks a file's save needs (whether bytes decoded
// without loss, whether text can be held exactly).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

QByteArray ToGbk(const QString& text);
QString FromGbk(QByteArrayView bytes);

struct GbkDecoded {
    QString Text;
    // The bytes were valid GBK and encoding Text again gives the same bytes,
    // so writing Text back cannot change what the file held.
    bool Lossless = false;
};

GbkDecoded DecodeGbk(QByteArrayView bytes);

// The GBK bytes of text when every character survives the trip there and back;
// none otherwise (a character GBK does not have, a lone surrogate).
std::optional<QByteArray> EncodeGbkExact(QStringView text);

// Whether GBK holds the text as it is.
bool GbkHolds(QStringView text);
