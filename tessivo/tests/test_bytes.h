#pragma once
// Byte strings for the tests, written as lists of byte values, and bytes as
// the hex text the program shows.

#include "core/hex_text.h"

#include <initializer_list>
#include <string>

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// "01 0A BC FF " for 01 0A BC FF.
inline std::string HexOf(const std::string& bytes)
{
    return tessivo::StrToHexText(bytes).toStdString();
}
