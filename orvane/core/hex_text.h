#pragma once
// Hex text and byte strings. Byte strings are QByteArray (one element per
// byte, 0 bytes allowed); hex text is written with upper-case digits, two per
// byte, high nibble first, and read in either letter case.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace orvane {

// The value of one hex digit in either letter case (0 ... 15); -1 for any
// other character.
int HexDigitValue(QChar c);

// The position of the first character of hex text that is neither a hex digit
// nor a blank (the conversions below read it as the digit 0); -1 for none.
qsizetype FirstNonHexChar(QStringView text);

// The two upper-case hex digits of one byte ("0A", "FF").
QString ByteToHex(quint8 value);

// Packed hex text of every byte, no separator ("AA5500"); empty for no bytes.
QString StrToHex(QByteArrayView bytes);

// Hex text to a 32-bit integer: blanks count as the digit 0, more than eight
// digits wrap around. Any other character that is not a hex digit also counts
// as the digit 0, so a pair of characters always gives 0 to 255.
qint32 HexToInt(QStringView text);

// The word as two bytes, high byte first.
QByteArray WordToBytes(quint16 word);

// One byte per pair of characters from the start (through HexToInt); an odd
// last character is dropped, blanks are not skipped.
QByteArray HexToBin(QStringView text);

// Log form: every byte as two upper-case digits followed by one blank, the
// last byte's blank included ("AA 55 00 ").
QString BytesToLogHex(QByteArrayView bytes);

// The log form with the count bytes from hiddenFrom written as "** " (a secret
// that the bytes carry); positions outside the bytes are ignored.
QString MaskedLogHex(QByteArrayView bytes, qsizetype hiddenFrom, qsizetype hiddenCount);

} // namespace orvane
