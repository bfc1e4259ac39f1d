#pragma once
// Guarded handlers: every handler that a window binds runs through RunGuarded,
// so an escaping exception is shown in the platform's error box (caption: the
// application title) and never crosses Qt's event loop.

#include <QChar>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

// An error raised by the programs' own code; the text is UTF-8.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The text of an exception as the error box shows it (UTF-8 decoded).
QString ExceptionText(const std::exception& e);

// Shows the error box for an exception that reached the event loop's edge.
void ShowUncaughtError(const QString& text);

// Runs fn; an exception that escapes it goes to the error box.
template <typename Fn>
void RunGuarded(Fn&& fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        try {
            ShowUncaughtError(ExceptionText(e));
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowUncaughtError(QStringLiteral("Unknown exception"));
        } catch (...) {
        }
    }
}

// Binds a signal to a handler of the form `void Handler(QObject* Sender)`,
// guarded. The signal's own arguments are ignored; the sender is passed on.
template <typename Sender, typename Signal, typename Owner>
QMetaObject::Connection bind(Sender* sender, Signal signal, Owner* owner,
                             void (Owner::*handler)(QObject*))
{
    return QObject::connect(sender, signal, owner, [sender, owner, handler](auto&&...) {
        RunGuarded([&] { (owner->*handler)(sender); });
    });
}

// Key-press handlers of the form `void Handler(QObject* Sender, QChar& Key)`:
// called for every key that types a character (Backspace as 8, Enter as 13);
// setting Key to the null character discards the key. Keys that type nothing
// (arrows, Delete) pass untouched. With KeyChars::WithControl the handler also
// gets the control characters that a key types (Ctrl+A as 1, Esc as 27; Tab
// stays with focus navigation).
enum class KeyChars { Printable, WithControl };
void bindKeyPress(QObject* target, std::function<void(QObject* sender, QChar& key)> handler,
                  KeyChars chars = KeyChars::Printable);

template <typename Owner>
void bindKeyPress(QObject* target, Owner* owner, void (Owner::*handler)(QObject*, QChar&),
                  KeyChars chars = KeyChars::Printable)
{
    bindKeyPress(
        target, [owner, handler](QObject* sender, QChar& key) { (owner->*handler)(sender, key); },
        chars);
}
