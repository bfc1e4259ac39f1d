/*
 * Reports uncaught exceptions in the dialog service's error box, and turns a widget's key presses
 * into character callbacks. bindKeyPress installs a KeyPressFilter that maps each key press to one
 * character, runs the handler through RunGuarded, and swallows the event when the handler leaves
 * the key null.
 */
#include "Guard.h"

#include "DialogService.h"

#include <QEvent>
#include <QKeyEvent>

QString ExceptionText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

void ShowUncaughtError(const QString& text)
{
    DialogService::current().showError(ApplicationCaption(), text);
}

namespace {
class KeyPressFilter : public QObject {
public:
    // The filter becomes a child of target, so Qt deletes it together with target.
    KeyPressFilter(QObject* target, std::function<void(QObject*, QChar&)> handler)
        : QObject(target), handler_(std::move(handler))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        QChar key;
        // Backspace becomes character 8, and Return or Enter become 13. Any other key counts only
        // when its text starts with a printable character; otherwise the event passes on
        // untouched.
        if (keyEvent->key() == Qt::Key_Backspace)
            key = QChar(8);
        else if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter)
            key = QChar(13);
        else if (!keyEvent->text().isEmpty() && keyEvent->text().at(0).isPrint())
            key = keyEvent->text().at(0);
        else
            return false;
        // discard is read only after the handler returns, and only a null key swallows the press.
        bool discard = false;
        RunGuarded([&] {
            handler_(watched, key);
            discard = key.isNull();
        });
        return discard;
    }

private:
    std::function<void(QObject*, QChar&)> handler_;
};
} // namespace

void bindKeyPress(QObject* target, std::function<void(QObject* sender, QChar& key)> handler)
{
    new KeyPressFilter(target, std::move(handler));
}
