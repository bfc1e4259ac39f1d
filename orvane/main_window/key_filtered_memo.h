#pragma once
// A memo whose key filter also judges text that arrives without keys: pasted
// or dropped text and input-method text pass it character by character, as
// typed text does, so a filter that keeps a memo to hex digits cannot be
// bypassed with the clipboard.

#include <QChar>
#include <QPlainTextEdit>
#include <QString>

#include <functional>

class QInputMethodEvent;
class QMimeData;

namespace orvane {

class TKeyFilteredMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    // The filter of a key-press handler: sets the character to the null
    // character to discard it. A line break is judged as Enter (13).
    void SetKeyFilter(std::function<void(QChar&)> filter) { filter_ = std::move(filter); }

    // What of the text the filter lets through (all of it without a filter).
    QString Filtered(const QString& text) const;

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    std::function<void(QChar&)> filter_;
};

} // namespace orvane
