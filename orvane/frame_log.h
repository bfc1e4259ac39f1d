#pragma once
// The frame log's hex text when part of a frame is secret.

#include <QByteArrayView>
#include <QString>

// Log form (two upper-case digits and a blank per byte) of the bytes, with the
// count bytes from hiddenFrom written as "** "; positions outside the bytes
// are ignored.
QString MaskedLogHex(QByteArrayView bytes, qsizetype hiddenFrom, qsizetype hiddenCount);
