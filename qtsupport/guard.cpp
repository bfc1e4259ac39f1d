/*
 * Supplies the out-of-line parts of the guarded handlers: an exception's text, the error box shown
 * through the current DialogService under ApplicationCaption(), and key-press binding.
 * bindKeyPress creates a KeyPressFilter that is a child of the target and filters the target's
 * events. Each key press that maps to a character goes to the handler inside RunGuarded, and the
 * event is swallowed only when the handler clears that character.
 */
#include "guard.h"

#include "dialog_service.h"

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
    KeyPressFilter(QObject* target, std::function<void(QObject*, QChar&)> handler, KeyChars chars)
        : QObject(target), handler_(std::move(handler)), chars_(chars)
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
        // Backspace and Enter are checked first, so they give 8 and 13 whatever the chosen
        // KeyChars and whatever text the platform attaches.
        if (keyEvent->key() == Qt::Key_Backspace)
            key = QChar(8);
        else if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter)
            key = QChar(13);
        else if (chars_ == KeyChars::WithControl && !controlChar(*keyEvent).isNull())
            key = controlChar(*keyEvent);
        else if (!keyEvent->text().isEmpty() && keyEvent->text().at(0).isPrint())
            key = keyEvent->text().at(0);
        if (key.isNull())
            return false;
        bool discard = false;
        // discard is set only after the handler returns, so a handler that throws lets the key
        // pass on to the target.
        RunGuarded([&] {
            handler_(watched, key);
            discard = key.isNull();
        });
        return discard;
    }

private:
    // The control character that the key types: Ctrl+letter as 1 to 26
    // (whatever text the platform attaches), Esc as 27, else a control
    // character of the event's text. Tab gives none.
    static QChar controlChar(const QKeyEvent& event)
    {
        if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab)
            return {};
        const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
        if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && event.key() >= Qt::Key_A &&
            event.key() <= Qt::Key_Z)
            return QChar(char16_t(event.key() - Qt::Key_A + 1));
        if (event.key() == Qt::Key_Escape)
            return QChar(27);
        const QString text = event.text();
        if (!text.isEmpty() && text.at(0).unicode() > 0 && text.at(0).unicode() < 0x20)
            return text.at(0);
        return {};
    }

    std::function<void(QObject*, QChar&)> handler_;
    KeyChars chars_;
};
} // namespace

void bindKeyPress(QObject* target, std::function<void(QObject* sender, QChar& key)> handler,
                  KeyChars chars)
{
    // The filter is not leaked: the target is its parent and deletes it.
    new KeyPressFilter(target, std::move(handler), chars);
}
