/*
 * Passes pasted, dropped and committed input-method text through the memo's key filter one
 * character at a time before the base class inserts it; without a filter or without text, the
 * event passes on unchanged.
 */
#include "main_window/key_filtered_memo.h"

#include "guard.h"

#include <QInputMethodEvent>
#include <QMimeData>

namespace orvane {

QString TKeyFilteredMemo::Filtered(const QString& text) const
{
    if (!filter_)
        return text;
    QString passed;
    passed.reserve(text.size());
    for (const QChar c : text) {
        // Line breaks are judged as Enter (13), but a kept character is appended as it came, so an
        // LF stays LF.
        QChar key = (c == QLatin1Char('\n') || c == QLatin1Char('\r')) ? QChar(13) : c;
        filter_(key);
        if (!key.isNull())
            passed += c;
    }
    return passed;
}

void TKeyFilteredMemo::insertFromMimeData(const QMimeData* source)
{
    if (!filter_ || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    RunGuarded([&] {
        const QString text = Filtered(source->text());
        if (!text.isEmpty())
            insertPlainText(text);
    });
}

void TKeyFilteredMemo::inputMethodEvent(QInputMethodEvent* event)
{
    if (!filter_ || event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QString text;
    RunGuarded([&] { text = Filtered(event->commitString()); });
    // The preedit text and its attributes pass as they were; only the commit string is replaced by
    // its filtered part.
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(text, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&filtered);
}

} // namespace orvane
