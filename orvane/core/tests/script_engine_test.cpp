/*
 * Checks TScriptEngine, the JavaScript engine in which the loaded script and all snippets run.
 * Covered are loading a GBK script, command words from the example script, input values stored as
 * data, results as text and as int, one shared global scope, errors, the unavailable engine, a
 * time-out per evaluation, and recovery from hostile snippets. The later tests show that
 * evaluations run in a helper process whose id HostProcessId gives: memory is measured there, and
 * faults that end it still leave every global in place. EnsureCoreApp must have made the Qt
 * application before any engine is built.
 */
#include "core/script_engine.h"
#include "script_engine_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace orvane;

namespace {

// Each test gets a fresh Engine, so globals do not carry over between tests.
class ScriptEngineTest : public ScriptEngineFixture {};

// The message of the EScriptError that fn raises; fails the test otherwise.
template <typename Fn>
QString ScriptErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const EScriptError& e) {
        // The message is returned as UTF-8 text. Falling past the try means fn returned normally,
        // which is recorded as a failure and gives an empty string.
        return QString::fromUtf8(e.what());
    }
    ADD_FAILURE() << "no EScriptError";
    return {};
}

TEST_F(ScriptEngineTest, LoadsGbkScriptAndAnswersItsCalls)
{
    // ORVANE_TEST_DATA is the test data directory. The file defines GetCmd, PrevCmd and Caption,
    // none of which exist before it is loaded.
    Engine.LoadScript(QStringLiteral(ORVANE_TEST_DATA "/gbk_script.js"));
    EXPECT_EQ(Engine.Eval(QStringLiteral("GetCmd(\"CMD_RESET\");")), u"A1B2");
    // A name the script does not know gives an empty string, as an undefined result does.
    EXPECT_EQ(Engine.Eval(QStringLiteral("GetCmd(\"CMD_NONE\");")), u"");
    EXPECT_EQ(Engine.Eval(QStringLiteral("PrevCmd();")), u"0102");
    // The Chinese string survives only when the file is read as GBK.
    EXPECT_EQ(Engine.Eval(QStringLiteral("Caption()")), QStringLiteral("参数配置程序"));
}

TEST_F(ScriptEngineTest, ExampleScriptGivesTheProjectsWords)
{
    Engine.LoadScript(QStringLiteral(ORVANE_EXAMPLES "/script.js"));
    // GetCmd answers only its own names. toString, which every object inherits, and the empty name
    // both give nothing, and PrevCmd gives empty text.
    const std::pair<const char*, const char16_t*> words[] = {
        {"CMD_RESET", u"E010"},     {"CMD_SETDEFAULT", u"E011"}, {"CMD_GETDTUVER", u"E012"},
        {"CMD_GETSTATUS", u"E004"}, {"CMD_GETPARAM", u"7020"},   {"CMD_REPLYCONFIG", u"7021"},
        {"CMD_UNKNOWN", u""},       {"toString", u""},           {"", u""},
    };
    for (const auto& [name, word] : words) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Engine.Eval(QStringLiteral("GetCmd(\"%1\");").arg(QLatin1String(name))),
                  QString::fromUtf16(word));
    }
    EXPECT_EQ(Engine.Eval(QStringLiteral("PrevCmd();")), u"");
}

TEST_F(ScriptEngineTest, InputValuesAreStoredExactlyAndRunNoCode)
{
    // Each value holds something that would end or break a quoted literal if pasted in. These are
    // quotes, a trailing backslash, line and paragraph separators, template syntax, control and
    // BOM characters, a surrogate pair, a lone surrogate, and the null string.
    const QString values[] = {
        QStringLiteral("\"; hacked = 1; \""),
        QStringLiteral("\\\"; hacked = 1; //"),
        QStringLiteral("end with a backslash \\"),
        QStringLiteral("line\rbreaks\nand\r\n"),
        QString(QChar(0x2028)) + QStringLiteral("hacked = 1") + QChar(0x2029),
        QStringLiteral("'single' and `back` quotes ${hacked = 1}"),
        QString(QChar(0)) + QStringLiteral("after a null") + QChar(0x7F) + QChar(0x85),
        QStringLiteral("中文输入，全角！") + QChar(0xFEFF),
        QStringLiteral("\xF0\x9F\x98\x80 pair and a lone ") + QChar(0xD800),
        QString(),
    };
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        Engine.SetAscInput(v);
        EXPECT_EQ(Engine.Eval(QStringLiteral("ascinput")), v);
        // The value comes back unchanged and with the same UTF-16 length, so no character is
        // dropped or merged.
        EXPECT_EQ(Engine.Eval(QStringLiteral("ascinput.length")), QString::number(v.size()));
        Engine.SetHexInput(v);
        EXPECT_EQ(Engine.Eval(QStringLiteral("hexinput")), v);
        // hacked would be defined if any value had run as code.
        EXPECT_EQ(Engine.Eval(QStringLiteral("typeof hacked")), u"undefined");
        // One source line of ASCII: nothing in it can end the literal early.
        const QString literal = JsStringLiteral(v);
        for (const QChar c : literal)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << int(c.unicode());
    }
}

TEST_F(ScriptEngineTest, ValuesAsText)
{
    const std::pair<const char*, const char16_t*> cases[] = {
        {"1 + 2", u"3"},     {"28672", u"28672"}, {"-7", u"-7"},
        {"1.5", u"1.5"},     {"0 / 0", u"NaN"},   {"'E0' + '50'", u"E050"},
        {"var q = 1;", u""}, {"null", u""},       {"undefined", u""},
        {"true", u"true"},   {"[1, 2]", u"1,2"},  {"parseInt('00F0', 16)", u"240"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Results become text as JavaScript converts them, except that undefined, null and
        // statements without a value give an empty string. NaN keeps its name and arrays join with
        // commas.
        EXPECT_EQ(Engine.Eval(QString::fromUtf8(text)), QString::fromUtf16(expected));
    }
}

TEST_F(ScriptEngineTest, OneGlobalScopeAcrossEvaluations)
{
    Engine.Eval(QStringLiteral("var n = 5; function twice(x) { return 2 * x; }"));
    Engine.SetHexInput(QStringLiteral("0A"));
    // Variables and functions from one evaluation, and the hexinput set in between, are all
    // visible to the next.
    EXPECT_EQ(Engine.Eval(QStringLiteral("twice(n) + parseInt(hexinput, 16)")), u"20");
}

TEST_F(ScriptEngineTest, EvaluationErrorsRaiseAndLeaveTheEngineUsable)
{
    Engine.Eval(QStringLiteral("var kept = 'yes';"));
    // No script is loaded, so GetCmd does not exist, and the message carries the JavaScript error
    // name.
    EXPECT_TRUE(ScriptErrorOf([&] {
                    Engine.Eval(QStringLiteral("GetCmd(\"CMD_RESET\");"));
                }).contains(u"ReferenceError"));
    EXPECT_TRUE(
        ScriptErrorOf([&] { Engine.Eval(QStringLiteral("1 +")); }).contains(u"SyntaxError"));
    // A thrown plain string still gives a non-empty message, and EvalInt reports errors the same
    // way.
    EXPECT_FALSE(
        ScriptErrorOf([&] { Engine.Eval(QStringLiteral("throw 'plain text'")); }).isEmpty());
    EXPECT_FALSE(ScriptErrorOf([&] { Engine.EvalInt(QStringLiteral("nothing.here")); }).isEmpty());
    // The global set before the errors is still there.
    EXPECT_EQ(Engine.Eval(QStringLiteral("kept")), u"yes");
}

TEST_F(ScriptEngineTest, EvalIntConvertsOrRaises)
{
    const std::pair<const char*, int> cases[] = {
        {"8", 8},   {"'12'", 12}, {"' 30 '", 30},   {"8.6", 9},
        {"-3", -3}, {"true", 1},  {"undefined", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // EvalInt trims strings, rounds 8.6 up to 9, turns true into 1 and undefined into 0.
        EXPECT_EQ(Engine.EvalInt(QString::fromUtf8(text)), expected);
    }
    for (const char* text : {"'eight'", "''", "0 / 0", "1e12", "({})"}) {
        SCOPED_TRACE(text);
        // Words, the empty string, NaN, a value beyond int range and an object all raise instead
        // of giving 0.
        EXPECT_THROW(Engine.EvalInt(QString::fromUtf8(text)), EScriptError);
    }
}

TEST_F(ScriptEngineTest, ScriptErrorIsIgnoredButUnreadableFileRaises)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("script.js"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("function PrevCmd() { return 'AB'; }\nundefinedCall();\nvar late = 1;\n");
    file.close();
    // The call on the script's second line throws while the file runs, yet the load does not raise
    // and PrevCmd, defined before it, still works.
    EXPECT_NO_THROW(Engine.LoadScript(path));
    EXPECT_EQ(Engine.Eval(QStringLiteral("PrevCmd();")), u"AB");

    TScriptEngine other;
    // A file that cannot be read raises EFileError and leaves the engine without the script's
    // functions.
    EXPECT_THROW(other.LoadScript(dir.filePath(QStringLiteral("missing.js"))), EFileError);
    // Snippets still evaluate; the script's functions are missing.
    EXPECT_EQ(other.Eval(QStringLiteral("6 * 7")), u"42");
    EXPECT_THROW(other.Eval(QStringLiteral("PrevCmd();")), EScriptError);
}

TEST(ScriptEngineUnavailable, EveryEvaluationFailsWithTheReason)
{
    // Unavailable returns an engine pointer. Every call on it, including setting inputs and
    // loading a script, raises EScriptError carrying the given reason.
    const auto engine = TScriptEngine::Unavailable(QStringLiteral("script.js not found"));
    EXPECT_FALSE(engine->Available());
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { engine->Eval(QStringLiteral("1")); },
             [&] { engine->EvalInt(QStringLiteral("Length")); },
             [&] { engine->SetHexInput(QStringLiteral("00")); },
             [&] { engine->SetAscInput(QStringLiteral("x")); },
             [&] { engine->LoadScript(QStringLiteral(ORVANE_EXAMPLES "/script.js")); },
         })
        EXPECT_TRUE(ScriptErrorOf(call).contains(u"script.js not found"));
}

TEST(ScriptEngineWatchdog, EndlessSnippetBecomesAnErrorAndTheNextEvaluationRuns)
{
    using namespace std::chrono;
    EnsureCoreApp();
    // A default engine stops an evaluation after 5000 ms; this engine stops after 200 ms.
    EXPECT_EQ(TScriptEngine().EvalTimeout(), milliseconds(5000));
    TScriptEngine engine(milliseconds(200));
    engine.Eval(QStringLiteral("var kept = 7;"));
    const char* const endless[] = {"while(true){}", "for(;;){ kept = kept; }",
                                   "function f(){ return f2(); } function f2(){ for(;;); } f()"};
    for (const char* snippet : endless) {
        SCOPED_TRACE(snippet);
        const auto start = steady_clock::now();
        const QString error = ScriptErrorOf([&] { engine.Eval(QString::fromLatin1(snippet)); });
        const auto took = steady_clock::now() - start;
        // The stop comes once the time-out has passed and well before five seconds, and the
        // message names the time-out in milliseconds.
        EXPECT_TRUE(error.contains(u"ran longer than 200 ms")) << error.toStdString();
        EXPECT_GE(took, milliseconds(200));
        EXPECT_LT(took, seconds(5));
        // The engine is usable again at once, with its global scope kept.
        EXPECT_EQ(engine.Eval(QStringLiteral("kept * 6")), u"42");
        EXPECT_EQ(engine.EvalInt(QStringLiteral("kept")), 7);
    }
    // An endless script file is stopped too, and its error ignored as any other.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.js"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("function PrevCmd() { return 'AB'; }\nwhile (1) {}\n");
    file.close();
    // Loading runs the file under the same time-out, and the function defined before the loop
    // survives.
    EXPECT_NO_THROW(engine.LoadScript(path));
    EXPECT_EQ(engine.Eval(QStringLiteral("PrevCmd();")), u"AB");
}

TEST(ScriptEngineWatchdog, WorkShorterThanTheTimeoutIsNotStopped)
{
    using namespace std::chrono;
    EnsureCoreApp();
    TScriptEngine engine(milliseconds(500));
    // About 100 ms of work, repeated past the timeout in total: each evaluation
    // has its own time.
    const QString busy =
        QStringLiteral("var t0 = Date.now(); while (Date.now() - t0 < 100) {} 'done'");
    const auto start = steady_clock::now();
    // Many 100 ms evaluations, 800 ms in all, never add up toward the 500 ms limit.
    while (steady_clock::now() - start < milliseconds(800))
        ASSERT_EQ(engine.Eval(busy), u"done");
    // A new time-out applies from the next evaluation on, so the same 100 ms of work now exceeds
    // 50 ms.
    engine.SetEvalTimeout(milliseconds(50));
    EXPECT_TRUE(ScriptErrorOf([&] { engine.Eval(busy); }).contains(u"ran longer than 50 ms"));
}

} // namespace

// Snippets that hang in a conversion, overflow a native stack or take all
// memory: each ends as an error within a few seconds of the time-out, and the
// engine answers on with its global scope.
struct HostileSnippet {
    const char* name;
    const char* text;
    // asInt runs the snippet through EvalInt, whose conversion of the result can also run script
    // code.
    bool asInt;
};

class ScriptEngineHostile : public ::testing::TestWithParam<HostileSnippet> {};

TEST_P(ScriptEngineHostile, EndsAsAnErrorAndTheEngineRunsOn)
{
    using namespace std::chrono;
    EnsureCoreApp();
    const milliseconds timeout(1000);
    TScriptEngine engine(timeout);
    engine.Eval(QStringLiteral("var kept = 7;"));
    const QString text = QString::fromLatin1(GetParam().text);
    const auto start = steady_clock::now();
    const QString error = ScriptErrorOf([&] {
        if (GetParam().asInt)
            engine.EvalInt(text);
        else
            engine.Eval(text);
    });
    const auto took = steady_clock::now() - start;
    EXPECT_FALSE(error.isEmpty());
    // Each snippet must end within the time-out plus the engine's KillGrace plus a four-second
    // margin. Afterwards a fresh evaluation works and kept is still 7, so the global scope
    // outlives the failure.
    EXPECT_LT(took, timeout + TScriptEngine::KillGrace + seconds(4)) << error.toStdString();
    EXPECT_EQ(engine.Eval(QStringLiteral("1+1")), u"2");
    EXPECT_EQ(engine.Eval(QStringLiteral("kept")), u"7");
    EXPECT_EQ(engine.EvalInt(QStringLiteral("kept * 6")), 42);
}

const HostileSnippet HostileSnippets[] = {
    // Conversions of the value and of the thrown value run script code.
    {"ResultToString", "({toString(){for(;;);}})", false},
    {"ResultValueOf", "({toString: undefined, valueOf(){for(;;);}})", false},
    {"ResultToPrimitive", "({[Symbol.toPrimitive](){for(;;);}})", false},
    {"IntResultToString", "({toString(){for(;;);}})", true},
    {"ThrownToString", "throw {toString(){for(;;){}}}", false},
    {"ErrorMessageGetter",
     "var e = new Error('x'); Object.defineProperty(e, 'message', {get(){for(;;);}}); throw e",
     false},
    // Recursion, in script code and inside the engine's own functions.
    {"ScriptRecursion", "function f(){ return f() + 1; } f()", false},
    {"NestedArrayToString", "var a=[];for(var i=0;i<1e5;i++)a=[a];String(a)", false},
    {"NestedArrayFlat", "var a=[];for(var i=0;i<1e5;i++)a=[a];a.flat(Infinity)", false},
    {"NestedObjectStringify", "var o={};for(var i=0;i<1e6;i++)o={o:o};JSON.stringify(o)", false},
    {"NestedRegExp", "new RegExp('('.repeat(1e5)+'a'+')'.repeat(1e5)).test('a')", false},
    {"ProxyChain", "var p={};for(var i=0;i<1e5;i++)p=new Proxy(p,{});p.x", false},
    // One large allocation after the other, or one native step over all memory.
    {"DoublingString", "var s='x';for(;;)s+=s;", false},
    {"HugeArrayFill", "new Array(1e9).fill(0)", false},
    {"HugeRepeat", "'x'.repeat(2**30)", false},
};

// Each instance is named after its entry, so every snippet passes or fails on its own.
INSTANTIATE_TEST_SUITE_P(Snippets, ScriptEngineHostile, ::testing::ValuesIn(HostileSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
static std::size_t StatusBytes(const std::string& pid, const std::string& field)
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ':', 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

TEST(ScriptEngineMemory, LargeAllocationsStayUnderTheCapAndOutOfThisProcess)
{
    using namespace std::chrono;
    EnsureCoreApp();
    TScriptEngine engine(milliseconds(1000));
    // MemoryBound is the cap the helper's resident memory must stay under; the sampled peaks are
    // compared with it.
    ASSERT_GT(engine.MemoryBound(), 0u);
    engine.Eval(QStringLiteral("var kept = 7;"));
    const std::size_t ownBefore = StatusBytes("self", "VmHWM");
    for (const char* snippet : {"'x'.repeat(2**30)", "new Array(1e9).fill(0)",
                                "var s = []; for (;;) s.push('y'.repeat(1e6) + s.length);"}) {
        SCOPED_TRACE(snippet);
        // The helper's id is taken anew on each pass, so each snippet samples the process serving
        // it at that moment.
        const std::string pid = std::to_string(engine.HostProcessId());
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        std::size_t peak = 0;
        // The sampler reads the helper's VmRSS about every 5 ms, keeping the largest value, until
        // done is set. wait_for releases the mutex while it sleeps.
        std::thread sampler([&] {
            std::unique_lock lock(mutex);
            while (!done) {
                peak = std::max(peak, StatusBytes(pid, "VmRSS"));
                wake.wait_for(lock, milliseconds(5));
            }
        });
        // Each allocation must fail as an EScriptError instead of succeeding or ending this
        // process.
        EXPECT_THROW(engine.Eval(QString::fromLatin1(snippet)), EScriptError);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        // The notify cuts the last wait short, so join returns promptly.
        wake.notify_one();
        sampler.join();
        // A zero peak would mean the helper's status was never read, which would make the cap
        // check meaningless.
        EXPECT_GT(peak, 0u);
        EXPECT_LE(peak, engine.MemoryBound());
        EXPECT_EQ(engine.Eval(QStringLiteral("kept + 1")), u"8");
    }
    // None of it was allocated in this process.
    EXPECT_LT(StatusBytes("self", "VmHWM"), ownBefore + (std::size_t(64) << 20));
}

// Live (not zombie) processes of a process group, the helper's included.
static int LiveProcessesInGroup(long group)
{
    int live = 0;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Only directories with numeric names are processes.
        entry.toLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp ...: the fields after the last ')'.
        const QByteArray text = stat.readAll();
        // The comm field can hold spaces and parentheses, so parsing starts two bytes after the
        // last ')', past it and its space. fields[0] is then the state and fields[2] the process
        // group.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Zombies are not counted: they have already ended and only wait to be reaped.
        if (fields.size() > 2 && fields[2].toLong() == group && fields[0] != "Z")
            ++live;
    }
    return live;
}

// The time-out of the recovery test's evaluations: in a sanitizer build on a
// loaded machine, an evaluation just after the helper renewed its copy (every
// page it writes is copied once) can take more than a second.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds RecoveryEvalTimeout{5000};
#else
constexpr std::chrono::milliseconds RecoveryEvalTimeout{1000};
#endif

TEST(ScriptEngineRecovery, EveryGlobalSurvivesFaultsAfterManyEvaluationsAndNothingIsLeftOver)
{
    using namespace std::chrono;
    EnsureCoreApp();
    long group = 0;
    {
        TScriptEngine engine(RecoveryEvalTimeout);
        group = engine.HostProcessId(); // the helper leads its own group
        // Enough evaluations, long and short, that the helper renews its copy
        // several times; each fault then needs every one of them.
        for (int i = 0; i < 6000; ++i) {
            engine.SetHexInput(QString::number(i, 16));
            // Global v<i> holds i, passed in as hex through hexinput, so the later sum can check
            // each one.
            engine.Eval(QStringLiteral("var v%1 = parseInt(hexinput, 16);").arg(i));
            // At i = 0, 1500, 3000 and 4500 a 300 ms busy loop also runs.
            if (i % 1500 == 0)
                engine.Eval(
                    QStringLiteral("var t0 = Date.now(); while (Date.now() - t0 < 300) {}"));
        }
        // The faults are deep script recursion, native recursion inside String, an endless loop
        // and a huge allocation, and each must fail.
        const char* const faults[] = {
            "function f(){ return f() + 1; } f()",
            "var a=[];for(var i=0;i<1e5;i++)a=[a];String(a)",
            "while(true){}",
            "'x'.repeat(2**30)",
        };
        int n = 6000;
        for (const char* fault : faults) {
            SCOPED_TRACE(fault);
            EXPECT_THROW(engine.Eval(QString::fromLatin1(fault)), EScriptError);
            // A new global follows each fault, so n grows from 6000 to 6004 over the four faults.
            engine.Eval(QStringLiteral("var v%1 = %1;").arg(n++));
            // The check itself may take a while in a sanitizer build.
            engine.SetEvalTimeout(seconds(30));
            // The count equals n only if every global, old and new, survived. this['v' + i] reads
            // each one by name from the global scope.
            EXPECT_EQ(
                engine.EvalInt(
                    QStringLiteral(
                        "var s = 0; for (var i = 0; i < %1; i++) s += (this['v' + i] === i); s")
                        .arg(n)),
                n);
            // The short time-out is restored so the next fault is stopped promptly.
            engine.SetEvalTimeout(RecoveryEvalTimeout);
        }
        EXPECT_EQ(engine.Eval(QStringLiteral("1+1")), u"2");
    }
    // The helper and every copy of it end with the engine, whether our child
    // or not (a copy that took over is the system's).
    const auto until = steady_clock::now() + seconds(5);
    // The check polls for up to five seconds, allowing the helper's processes time to end after
    // the engine is gone.
    while (LiveProcessesInGroup(group) > 0 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(LiveProcessesInGroup(group), 0);
}
