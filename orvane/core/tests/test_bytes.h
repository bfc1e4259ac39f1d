#pragma once
// Byte strings written as lists of byte values in the core's tests.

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

} // namespace orvane
