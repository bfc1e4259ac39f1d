#pragma once
// Whole numbers typed into edit boxes, read the way the platform's integer
// conversion reads them.

#include <QString>

// Leading blanks, an optional sign, then decimal digits or hex digits after
// "$" or "0x"; nothing may follow and the number must fit in 32 bits.
// Throws std::invalid_argument ("'abc' is not a valid integer value") otherwise.
int StrToInt(const QString& text);
