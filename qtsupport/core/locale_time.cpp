#include "locale_time.h"

QString LongTimeFormat(const QLocale& locale)
{
    // Drop the time-zone letters ("t") outside quoted text, with the blanks
    // that separated them from the rest.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == '\'')
            quoted = !quoted;
        if (!quoted && c == 't')
            continue;
        result += c;
    }
    return result.simplified();
}

QString LongTimeText(const QTime& time, const QLocale& locale)
{
    return locale.toString(time, LongTimeFormat(locale));
}

QString DefaultDateTimeText(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + ' ' +
           LongTimeText(when.time(), locale);
}
