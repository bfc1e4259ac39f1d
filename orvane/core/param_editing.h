#pragma once
// The rules of the in-place editors without their widgets: input limits from
// a row's limits snippet, the key filter, the text shown for a value, and the
// encoding of typed text into the value's hex digits.

#include <QChar>
#include <QString>

#include <stdexcept>

namespace orvane {

class TScriptEngine;

// Typed text cannot be made into a value (a text that is no number for
// "SetFloat()", or one of the refusals below).
class EEncodeError : public std::runtime_error {
public:
    explicit EEncodeError(const QString& text);
};

// The row's rule gives no value that could be sent: no encoding snippet, a
// snippet result that is empty or not hex digits, a character GBK does not
// hold. The editor tells the user and leaves the row unmarked. Reason is the
// user's text for the log.
class EEncodeRefused : public EEncodeError {
public:
    explicit EEncodeRefused(const QString& reason);
    QString Reason;
};

// The log line of a refused edit: the row's name and caption, the typed text
// and the reason.
QString EncodeRefusedLogLine(const QString& name, const QString& caption, const QString& text,
                             const QString& reason);

// Eight upper-case hex digits of the nearest single-precision value of a
// decimal number, most significant byte first ("10" gives 41200000). Raises
// EEncodeError for a text that is no finite decimal number or beyond the
// single's range.
QString FloatToHex(const QString& text);

// Input limits of the edit box. MaxLength 0 or below: no limit.
struct ParamLimits {
    int MaxLength = 0;
    QString AllowedChars; // empty: any character
};

// Limits from a row's OnList column when it is no value list: an empty column
// gives 199 characters of any kind; otherwise the snippet is evaluated and, as
// far as its text names them, `Length` and `Mask` are read. A script error
// ends the reading and keeps what was read before it.
ParamLimits EvalParamLimits(const QString& onList, TScriptEngine& engine);

// The maximum length to give a line edit for a limit: Qt's edit takes 0 as
// "nothing may be typed", so a limit of 0 or below becomes its largest value.
int EditorMaxLength(int limit);

// Whether the edit box takes a typed character: any when allowed is empty,
// Backspace always, otherwise only the characters of allowed (case counts).
bool KeyAllowed(QChar key, const QString& allowed);

// The readable text of a value for a row's OnGet snippet: the value's bytes
// as GBK text for "GetStr()", its first four bytes as a big-endian single with
// three decimals for "GetFloat()" (missing low-order bytes count as 0),
// otherwise the snippet's result. hexColumn is "HEX:" followed by the digits.
// Raises EScriptError from the snippet.
QString ShownValueText(const QString& hexColumn, const QString& onGet, TScriptEngine& engine);

// The hex digits of typed text for a row's OnSet snippet: GBK bytes for
// "SetStr()", FloatToHex for "SetFloat()", otherwise the snippet's result with
// `ascinput` set to the text. Every "NAN" (any case) becomes "00"; the result
// is upper case hex digits, an odd count kept as it is (a write sends whole
// bytes only). Raises EEncodeRefused, EEncodeError, or EScriptError from the
// snippet.
QString EncodeEditText(const QString& text, const QString& onSet, TScriptEngine& engine);

} // namespace orvane
