#pragma once
// GBK (code page 936), the programs' text and file encoding.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

QByteArray ToGbk(const QString& text);
QString FromGbk(QByteArrayView bytes);
