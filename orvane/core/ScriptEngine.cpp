#include "core/ScriptEngine.h"

#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QStringDecoder>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {

EScriptError::EScriptError(const QString& text) : std::runtime_error(text.toStdString()) {}

EFileError::EFileError(const QString& text) : std::runtime_error(text.toStdString()) {}

namespace {

QString ErrorText(const QJSValue& error)
{
    // toString() of an Error object gives "Name: message".
    return error.toString();
}

QString ValueText(const QJSValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    return value.toString();
}

} // namespace

// Interrupts the engine when an evaluation outlives its time. One thread that
// sleeps on a condition variable until an evaluation is armed and then until
// its deadline or its end.
class EvalWatchdog {
public:
    explicit EvalWatchdog(QJSEngine& engine) : Engine(engine), Thread([this] { Run(); }) {}

    ~EvalWatchdog()
    {
        {
            std::lock_guard lock(Mutex);
            Stop = true;
        }
        Wake.notify_one();
        Thread.join();
    }

    void Arm(std::chrono::milliseconds timeout)
    {
        bool wake = false;
        {
            std::lock_guard lock(Mutex);
            Deadline = std::chrono::steady_clock::now() + timeout;
            Armed = true;
            Fired = false;
            // A thread already sleeping towards an earlier deadline wakes then
            // and waits on for this one: no wake-up for each evaluation.
            wake = !SleepingUntil || Deadline < *SleepingUntil;
        }
        if (wake)
            Wake.notify_one();
    }

    // Ends the watch; true when it interrupted the evaluation. The engine's
    // interrupt flag is cleared again, so the next evaluation runs.
    bool Disarm()
    {
        bool fired = false;
        {
            std::lock_guard lock(Mutex);
            Armed = false;
            fired = Fired;
            Fired = false;
        }
        if (fired)
            Engine.setInterrupted(false);
        return fired;
    }

private:
    void Run()
    {
        std::unique_lock lock(Mutex);
        while (!Stop) {
            if (!Armed) {
                SleepingUntil.reset();
                Wake.wait(lock);
                continue;
            }
            const auto deadline = Deadline;
            SleepingUntil = deadline;
            Wake.wait_until(lock, deadline);
            if (!Stop && Armed && Deadline == deadline &&
                std::chrono::steady_clock::now() >= deadline) {
                Armed = false;
                Fired = true;
                Engine.setInterrupted(true);
            }
        }
    }

    QJSEngine& Engine;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stop = false;
    bool Armed = false;
    bool Fired = false;
    std::chrono::steady_clock::time_point Deadline;
    // End of the thread's timed sleep; none while it waits for an evaluation.
    std::optional<std::chrono::steady_clock::time_point> SleepingUntil;
    std::thread Thread; // last: starts once the members above exist
};

TScriptEngine::TScriptEngine(std::chrono::milliseconds evalTimeout)
    : Engine(std::make_unique<QJSEngine>()),
      Watchdog(std::make_unique<EvalWatchdog>(*Engine)),
      Timeout(evalTimeout)
{
}

// Evaluates text under the watchdog; an uncaught exception (an Error object or
// any thrown value) and an evaluation stopped for its time raise EScriptError.
QJSValue TScriptEngine::EvaluateChecked(const QString& text)
{
    QStringList trace;
    Watchdog->Arm(Timeout);
    const QJSValue value = Engine->evaluate(text, QString(), 1, &trace);
    if (Watchdog->Disarm())
        throw EScriptError(QStringLiteral("Error: the script ran longer than %1 ms and was stopped")
                               .arg(Timeout.count()));
    if (value.isError() || !trace.isEmpty())
        throw EScriptError(ErrorText(value));
    return value;
}

TScriptEngine::TScriptEngine(Unavail, const QString& reason) : UnavailableReason(reason) {}

std::unique_ptr<TScriptEngine> TScriptEngine::Unavailable(const QString& reason)
{
    return std::unique_ptr<TScriptEngine>(new TScriptEngine(Unavail{}, reason));
}

TScriptEngine::~TScriptEngine() = default;

bool TScriptEngine::Available() const
{
    return Engine != nullptr;
}

void TScriptEngine::LoadScript(const QString& path)
{
    RequireEngine();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EFileError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        throw EFileError(QStringLiteral("GBK text decoding is not available"));
    const QString text = decoder.decode(bytes);
    try {
        Eval(text);
    } catch (const EScriptError&) {
        // An error in the script itself is ignored; what it defined before the
        // error stays defined.
    }
}

void TScriptEngine::RequireEngine() const
{
    if (!Engine)
        throw EScriptError(QStringLiteral("No script engine: %1").arg(UnavailableReason));
}

QString TScriptEngine::Eval(const QString& text)
{
    RequireEngine();
    return ValueText(EvaluateChecked(text));
}

int TScriptEngine::EvalInt(const QString& text)
{
    RequireEngine();
    const QJSValue value = EvaluateChecked(text);
    if (value.isUndefined() || value.isNull())
        return 0;
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    double number = std::numeric_limits<double>::quiet_NaN();
    if (value.isNumber()) {
        number = value.toNumber();
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            number = parsed;
    }
    // Half-way values round to the even neighbour.
    const double rounded = std::nearbyint(number);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int>::min() ||
        rounded > std::numeric_limits<int>::max())
        throw EScriptError(
            QStringLiteral("Value of \"%1\" is not an integer: %2").arg(text, value.toString()));
    return static_cast<int>(rounded);
}

void TScriptEngine::SetHexInput(const QString& value)
{
    Assign("hexinput", value);
}

void TScriptEngine::SetAscInput(const QString& value)
{
    Assign("ascinput", value);
}

void TScriptEngine::Assign(const char* name, const QString& value)
{
    Eval(QLatin1String(name) + QLatin1Char('=') + JsStringLiteral(value));
}

QString JsStringLiteral(const QString& value)
{
    QString literal;
    literal.reserve(value.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"') {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (u == u'\r') {
            literal += QLatin1String("\\r");
        } else if (u == u'\n') {
            literal += QLatin1String("\\n");
        } else if (u >= 0x20 && u < 0x7F) {
            literal += c;
        } else {
            literal += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

} // namespace orvane
