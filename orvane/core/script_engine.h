#pragma once
// The command script engine: one JavaScript global scope for the program's
// life. The script file is evaluated once; later every use is one Eval of a
// text (a call, a name, an assignment or a definition-file snippet).
//
// The JavaScript engine runs in a helper process of its own (this program
// started again in host mode), so that nothing a snippet does can hang, crash
// or exhaust the program: the helper's memory is capped, its stack is set, and
// it keeps a frozen copy of itself (forked now and then) with a log of what was
// evaluated since. An evaluation that kills the helper (a native stack
// overflow, the memory cap, a step that the time-out cannot interrupt and that
// is therefore killed) is an EScriptError, and the copy replays the log and
// carries on with the global scope as it was before that call.

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace orvane {

// An evaluation failed, or there is no engine. The text is UTF-8 and names the
// JavaScript error ("ReferenceError: GetCmd is not defined").
class EScriptError : public std::runtime_error {
public:
    explicit EScriptError(const QString& text);
};

// A file could not be read; the text (UTF-8) names the file and the reason.
class EFileError : public std::runtime_error {
public:
    explicit EFileError(const QString& text);
};

class TScriptEngine {
public:
    // How long one evaluation may run before it is stopped as an error.
    static constexpr std::chrono::milliseconds DefaultEvalTimeout{5000};

    // What an evaluation may run past its time-out when the engine does not
    // stop at the interrupt (one long native step); then the helper is killed.
    static constexpr std::chrono::milliseconds KillGrace{2000};

    // An engine with an empty global scope. Every evaluation that runs longer
    // than evalTimeout (turning its value or its error into text included) is
    // interrupted and raises EScriptError, so a snippet that never ends cannot
    // hang the program. Raises EScriptError when the helper cannot be started.
    explicit TScriptEngine(std::chrono::milliseconds evalTimeout = DefaultEvalTimeout);
    // No engine at all: LoadScript, every Eval and Set... raise EScriptError
    // with a text that says so and gives reason.
    static std::unique_ptr<TScriptEngine> Unavailable(const QString& reason);
    ~TScriptEngine();

    TScriptEngine(const TScriptEngine&) = delete;
    TScriptEngine& operator=(const TScriptEngine&) = delete;

    bool Available() const;

    // The helper's memory cap above what it holds once its engine exists.
    static constexpr std::size_t MemoryCapBytes = std::size_t(512) << 20;

    std::chrono::milliseconds EvalTimeout() const { return Timeout; }
    void SetEvalTimeout(std::chrono::milliseconds timeout) { Timeout = timeout; }

    // Reads the file whole as GBK and evaluates it once. An error raised by the
    // evaluation is ignored; a file that cannot be read raises EFileError (the
    // engine stays usable: snippets still evaluate, GetCmd is then undefined).
    void LoadScript(const QString& path);

    // Evaluates one text in the global scope and gives its value as text: a
    // string as it is, a number as its decimal digits ("42", "1.5", "NaN"),
    // undefined and null as the empty text, anything else as JavaScript's
    // String() of it. An evaluation error raises EScriptError.
    QString Eval(const QString& text);

    // Evaluates a text whose value is used as an integer (Length): a number is
    // rounded to the nearest integer, a string must hold a number, true/false
    // give 1/0, undefined and null 0. A value that does not convert raises
    // EScriptError, as does an evaluation error.
    int EvalInt(const QString& text);

    // hexinput = "<value>" / ascinput = "<value>", the value written as an
    // escaped string literal that no value can end.
    void SetHexInput(const QString& value);
    void SetAscInput(const QString& value);

    // The helper process that holds the engine now (0 without an engine).
    long HostProcessId() const { return HostPid; }
    // The most memory the helper may hold, in bytes: its address space limit
    // (in sanitizer builds, its resident size limit); 0 without an engine.
    std::size_t MemoryBound() const { return BoundBytes; }

private:
    struct Unavail {};
    TScriptEngine(Unavail, const QString& reason);
    void RequireEngine() const;
    void Assign(const char* name, const QString& value);
    // One evaluation in the helper; asInt selects EvalInt's conversion. The
    // reply's text, or its integer in number.
    QString Request(const QString& text, bool asInt, int* number);

    int Socket = -1;       // the helper's end is its fd 3
    long FirstPid = 0;     // our own child, reaped by us
    long HostPid = 0;      // the helper that answers now (a copy after a failure)
    bool Broken = false;   // the helper and its copy are gone
    std::uint64_t Seq = 0; // the last request's number
    std::size_t BoundBytes = 0;
    std::chrono::milliseconds Timeout = DefaultEvalTimeout;
    QString UnavailableReason;
};

// The JavaScript string literal of value, quotes included: printable ASCII as
// it is, backslash and double quote escaped, CR and LF as \r and \n, and every
// other character (controls, U+2028, U+2029, surrogates, all non-ASCII) as
// \uXXXX, so the literal holds exactly the value and is one source line.
QString JsStringLiteral(const QString& value);

} // namespace orvane
