#pragma once
// Byte strings for Orvane's tests: written as lists of byte values, or as hex
// text with or without blanks between the bytes.

#include <QByteArray>

#include <initializer_list>

namespace orvane {

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

// "AA 55 00 04" or "AA550004" -> the bytes.
inline QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace orvane
