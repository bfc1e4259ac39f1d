#pragma once
// Date and time texts as the platform writes them from the user's locale.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// The locale's long time format without any time-zone element.
QString LongTimeFormat(const QLocale& locale = QLocale());
// The time of day in the locale's long time format (no time zone).
QString LongTimeText(const QTime& time, const QLocale& locale = QLocale());
// The platform's default date-time text: short date, a blank, long time.
QString DefaultDateTimeText(const QDateTime& when, const QLocale& locale = QLocale());
