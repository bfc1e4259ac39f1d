// Orvane's reply waits, measured against the DTU simulator over a
// pseudo-terminal. Prints one "name: value" line per figure:
//   orvane_wait_cpu_fraction  processor time over wall time of the program
//                             while the signal read waits 10 s for a silent DTU
//   orvane_ack_excess_ms      time from the DTU's last acknowledgement byte to
//                             WaitAck's return, less the 0.41 s quiet period
//                             (median of several requests)
//   orvane_read_1000_ratio    a read of a 1,000-row list (request to the last
//                             value shown) less the 0.41 s quiet period, over
//                             the same script evaluations in the engine alone
//                             plus the same bytes moved through a pseudo-terminal
//                             by plain read/write (median over rounds of one
//                             read and one baseline each)
//   orvane_idle_cpu_fraction  processor time over wall time of the window idle,
//                             port open, 1,000 rows, a row selected (12 s in
//                             all, the window slices of the ratio below)
//   orvane_idle_vs_floor_ratio that fraction over the one of a bare widget
//                             program with the window's two running timers
//                             (10 ms and 100 ms) on empty handlers, in a child
//                             process; slices of 2 s alternate between the two
//                             (median of the rounds' ratios)
//   orvane_eval_roundtrip_ratio  one short evaluation in the script engine
//                             (a call, as a list row's snippet is) over one
//                             round trip of as many bytes through a socket
//                             pair to a child process that echoes them: the
//                             floor of any evaluation in a helper process
//                             (median over interleaved rounds)
//   orvane_load_5000_ratio    loading a definition file of 5,000 rows with
//                             values and ONGET snippets, over the same script
//                             evaluations (each row's hexinput and ONGET) in
//                             the engine alone; medians of interleaved runs
//   orvane_parse_growth_ratio time per character of the lenient reader on one
//                             object of many members at 16 times the size over
//                             that at the base size (best of interleaved runs)
//   orvane_parse_vs_qt_ratio  the lenient reader over QJsonDocument on the same
//                             strict JSON text of about 4 MB (median of the
//                             ratios of interleaved runs)
// The simulator runs in a child process, so its own work is not counted.

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/lenient_json.h"
#include "core/param_io.h"
#include "core/script_engine.h"
#include "dtu_sim/dtu_simulator.h"
#include "gbk.h"
#include "main_window/main_window.h"
#include "main_window/program_state.h"
#include "qt_handover.h"
#include "testing/process_probe.h"
#include "testing/pty_pair.h"
#include "testing/scripted_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using serial_testing::ProcessCpuSeconds;

// Rows of the read benchmark and the snippet each row's value goes through.
constexpr int ReadRows = 1000;
const QString ReadOnGet = QStringLiteral("HexToDec(hexinput)");

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The main list with the simulator's generated parameters, as a definition
// file would give them, and its read list.
void FillReadRows(orvane::TForm1& form, QTreeWidget* list)
{
    list->clear();
    form.MainReadList.clear();
    for (int i = 0; i < ReadRows; ++i) {
        const QString caption = orvane::ParamKey(sim::generatedParamNumber(std::size_t(i)));
        form.AddScriptParamRow(caption, QStringLiteral("P%1").arg(i), QStringLiteral("HEX:"),
                               QString(), QString(), ReadOnGet, QString());
    }
}

// The side the read is compared with: each record's hexinput assignment and
// OnGet evaluation in an engine of its own, and the request and reply bytes
// through a pseudo-terminal by plain read and write.
double BaselineSeconds(orvane::TScriptEngine& engine, const QByteArray& request,
                       const QByteArray& reply, const serial_testing::PtyPair& pty)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < ReadRows; ++i) {
        const auto value = sim::generatedParamValue(std::size_t(i));
        engine.SetHexInput(orvane::StrToHex(
            QByteArrayView(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()))));
        engine.Eval(ReadOnGet);
    }
    // One direction at a time, in pieces the terminal's buffer holds.
    const auto move = [](int to, int from, const QByteArray& bytes) {
        char buffer[4096];
        for (qsizetype sent = 0; sent < bytes.size();) {
            const qsizetype piece = std::min<qsizetype>(1024, bytes.size() - sent);
            if (write(to, bytes.constData() + sent, size_t(piece)) != ssize_t(piece))
                return false;
            sent += piece;
            for (qsizetype got = 0; got < piece;) {
                const ssize_t n =
                    read(from, buffer, size_t(std::min<qsizetype>(4096, piece - got)));
                if (n <= 0)
                    return false;
                got += n;
            }
        }
        return true;
    };
    if (!move(pty.slave, pty.master, request) || !move(pty.master, pty.slave, reply))
        return -1;
    return Seconds(start);
}

// The read figure; false (after a message) when it could not be measured.
bool MeasureRead(orvane::TForm1& form)
{
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    orvane::MainChannel = 1;
    orvane::CurrentChannel = 1;
    orvane::UserLevel = 0;
    orvane::TScriptEngine engine;
    engine.LoadScript(QStringLiteral("script.js"));
    serial_testing::PtyPair pty;
    if (!pty.Ok())
        return false;
    // The bytes of the exchange: the request and the reply the simulator gives.
    FillReadRows(form, list);
    const QByteArray request =
        orvane::BuildFrameBytes(u"", orvane::CmdReadParams, form.MainReadList).Bytes;
    QByteArray records;
    for (int i = 0; i < ReadRows; ++i) {
        const auto value = sim::generatedParamValue(std::size_t(i));
        records += orvane::WordToBytes(quint16(value.size() + 2));
        records += orvane::WordToBytes(sim::generatedParamNumber(std::size_t(i)));
        records += QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
    }
    const QByteArray reply = orvane::BuildFrameBytes(u"", orvane::ReadReplyWordMain, records).Bytes;

    // Each round pairs a read with a baseline run right after it, so that a
    // change of the machine's load between rounds falls on both sides.
    std::vector<double> reads;
    std::vector<double> baselines;
    std::vector<double> ratios;
    for (int round = 0; round < 9; ++round) {
        FillReadRows(form, list);
        const Clock::time_point start = Clock::now();
        form.btReadClick(&form);
        reads.push_back(Seconds(start) - 0.41);
        const QTreeWidgetItem* last = list->topLevelItem(ReadRows - 1);
        if (last->text(3) != QString::number(ReadRows - 1)) {
            std::fprintf(stderr, "orvane_bench: the read showed \"%s\" in the last row\n",
                         qPrintable(last->text(3)));
            return false;
        }
        const double baseline = BaselineSeconds(engine, request, reply, pty);
        if (baseline <= 0) {
            std::fprintf(stderr, "orvane_bench: the pseudo-terminal baseline failed\n");
            return false;
        }
        baselines.push_back(baseline);
        ratios.push_back(reads.back() / baseline);
    }
    std::fprintf(stderr, "orvane_bench: read %.1f ms over 0.41 s, baseline %.1f ms\n",
                 Median(reads) * 1e3, Median(baselines) * 1e3);
    std::printf("orvane_read_1000_ratio: %.3f\n", Median(ratios));
    return true;
}

// The floor of the idle figure: a bare widget program in a child process with
// the two timers that run in the idle window (Timer2 every 10 ms, Timer1 every
// 100 ms), each on an empty handler. It measures one slice for each request.
struct IdleFloor {
    pid_t pid = -1;
    int toFloor = -1;   // slice lengths in ms (int32)
    int fromFloor = -1; // the slice's processor time over wall time (double)
};

[[noreturn]] void RunIdleFloor(int toParent, int fromParent)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "orvane_idle_floor";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    window.resize(750, 760);
    window.show();
    QTimer fast;
    QTimer slow;
    fast.setInterval(10);
    slow.setInterval(100);
    QObject::connect(&fast, &QTimer::timeout, &window, [] {});
    QObject::connect(&slow, &QTimer::timeout, &window, [] {});
    {
        QEventLoop settle; // the first paint is not idle work
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    std::int32_t ms = 0;
    while (read(fromParent, &ms, sizeof ms) == ssize_t(sizeof ms)) {
        fast.start();
        slow.start();
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        const double cpu0 = ProcessCpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        loop.exec();
        const double fraction = (ProcessCpuSeconds() - cpu0) / Seconds(wall0);
        fast.stop();
        slow.stop();
        if (write(toParent, &fraction, sizeof fraction) != ssize_t(sizeof fraction))
            break;
    }
    _exit(0);
}

// Forks the floor before anything else of the benchmark exists.
IdleFloor StartIdleFloor()
{
    int up[2];
    int down[2];
    if (pipe(up) != 0)
        return {};
    if (pipe(down) != 0) {
        close(up[0]);
        close(up[1]);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        RunIdleFloor(up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    if (pid < 0) {
        close(up[0]);
        close(down[1]);
        return {};
    }
    return {pid, down[1], up[0]};
}

void StopIdleFloor(IdleFloor& floor)
{
    if (floor.pid < 0)
        return;
    close(floor.toFloor);
    close(floor.fromFloor);
    int status = 0;
    waitpid(floor.pid, &status, 0);
    floor = {};
}

// One slice of the floor; below 0 when the floor did not answer.
double FloorSlice(const IdleFloor& floor, std::int32_t ms)
{
    double fraction = -1;
    if (floor.pid < 0 || write(floor.toFloor, &ms, sizeof ms) != ssize_t(sizeof ms) ||
        read(floor.fromFloor, &fraction, sizeof fraction) != ssize_t(sizeof fraction))
        return -1;
    return fraction;
}

// The idle figures: the event loop with the rows loaded and one selected, in
// slices that alternate with the floor's. Prints both lines; false when the
// ratio could not be measured.
bool MeasureIdle(orvane::TForm1& form, const IdleFloor& floor)
{
    constexpr int rounds = 6;
    constexpr std::int32_t sliceMs = 2000;
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    FillReadRows(form, list);
    list->setCurrentItem(list->topLevelItem(0));
    // The list's layout and first paint after the fill are the fill's work,
    // not the idle window's: they run before the clock starts.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    double windowCpu = 0;
    double windowWall = 0;
    std::vector<double> ratios;
    std::vector<double> floors;
    bool floorFailed = false;
    for (int round = 0; round < rounds; ++round) {
        double window = 0;
        double base = 0;
        // Alternate which side runs first in a round.
        for (int side = 0; side < 2; ++side) {
            if ((side + round) % 2 == 0) {
                QEventLoop loop;
                QTimer::singleShot(sliceMs, &loop, &QEventLoop::quit);
                const double cpu0 = ProcessCpuSeconds();
                const Clock::time_point wall0 = Clock::now();
                loop.exec();
                const double cpu = ProcessCpuSeconds() - cpu0;
                const double wall = Seconds(wall0);
                windowCpu += cpu;
                windowWall += wall;
                window = cpu / wall;
            } else {
                base = FloorSlice(floor, sliceMs);
                floorFailed = floorFailed || base <= 0;
            }
        }
        if (!floorFailed) {
            floors.push_back(base);
            ratios.push_back(window / base);
        }
    }
    std::printf("orvane_idle_cpu_fraction: %.4f\n", windowCpu / windowWall);
    if (floorFailed || ratios.empty()) {
        std::printf("orvane_idle_vs_floor_ratio: FAILED (the bare widget program gave no "
                    "measurement)\n");
        return false;
    }
    std::fprintf(stderr, "orvane_bench: idle floor %.4f (median of %zu slices)\n", Median(floors),
                 floors.size());
    std::printf("orvane_idle_vs_floor_ratio: %.3f\n", Median(ratios));
    return true;
}

// The simulator's side: serves the pty and answers the parent's questions
// through two pipes until the parent closes its end.
[[noreturn]] void RunSimulator(int toParent, int fromParent)
{
    int status = 0;
    try {
        sim::DtuOptions options;
        options.echoRaw = false;
        options.mainChannel = 1;
        options.generatedParams = ReadRows;
        sim::DtuSimulator dtu(options);
        dtu.setFault(0xE023, sim::DtuFault::Silent);
        const std::string path = dtu.ptyPath() + "\n";
        if (write(toParent, path.data(), path.size()) != ssize_t(path.size()))
            _exit(2);
        char command = 0;
        while (read(fromParent, &command, 1) == 1) {
            if (command == 'e') {
                const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            dtu.lastReplyEnd().time_since_epoch())
                                            .count();
                if (write(toParent, &ns, sizeof ns) != ssize_t(sizeof ns))
                    break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulator: %s\n", e.what());
        status = 1;
    }
    _exit(status);
}

struct LoadRow {
    QString hex; // digits after "HEX:"
    QString onGet;
};

// A main definition file of count rows, every one with a value and an ONGET
// snippet (a mix of plain script and the example script's functions).
std::vector<LoadRow> WriteLoadFile(const QString& path, int count)
{
    const QString snippets[] = {QStringLiteral("parseInt(hexinput,16)"),
                                QStringLiteral("HexToDec(hexinput)"),
                                QStringLiteral("IpText(hexinput)"), QStringLiteral("GetStr()")};
    std::vector<LoadRow> rows;
    QString text = QStringLiteral("{\"Title\": \"五千行\", \"Params\": [\n");
    for (int i = 0; i < count; ++i) {
        const QString cmdid = QStringLiteral("%1").arg(i + 1, 4, 16, QChar('0')).toUpper();
        const QString hex =
            QStringLiteral("%1").arg(quint32(0x41424344u + i), 8, 16, QChar('0')).toUpper();
        const LoadRow row{hex, snippets[i % 4]};
        rows.push_back(row);
        text += QStringLiteral("{\"CMDID\": \"%1\", \"PNAME\": \"参数%2\", "
                               "\"PVALUE\": \"HEX:%3\", \"ONGET\": \"%4\", "
                               "\"ONSET\": \"SetStr()\", \"PNOTE\": \"说明\"}%5\n")
                    .arg(cmdid)
                    .arg(i)
                    .arg(hex, row.onGet, i + 1 < count ? QStringLiteral(",") : QString());
    }
    text += QStringLiteral("], \"Buttons\": []}\n");
    QFile file(path);
    const auto bytes = EncodeGbkExact(text);
    if (!bytes || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(*bytes) != bytes->size())
        return {};
    return rows;
}

// Prints orvane_load_5000_ratio; false when the measurement did not happen.
bool MeasureLoad(orvane::TForm1& form)
{
    constexpr int count = 5000;
    const QString path = QDir::current().filePath(QStringLiteral("load5000.txt"));
    const std::vector<LoadRow> rows = WriteLoadFile(path, count);
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    std::vector<double> loads;
    std::vector<double> engine;
    try {
        for (int round = 0; round < 7; ++round) {
            for (int side = 0; side < 2; ++side) {
                // Alternate which side runs first in a round.
                if ((side + round) % 2 == 0) {
                    list->clear();
                    const Clock::time_point t0 = Clock::now();
                    form.LoadConfigFile(path);
                    loads.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                    if (list->topLevelItemCount() != count ||
                        list->topLevelItem(count - 1)->text(3).isEmpty())
                        throw std::runtime_error("the file did not load every row");
                } else {
                    const Clock::time_point t0 = Clock::now();
                    for (const LoadRow& row : rows) {
                        orvane::ScriptEngine->SetHexInput(row.hex);
                        orvane::ScriptEngine->Eval(row.onGet);
                    }
                    engine.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                }
            }
        }
    } catch (const std::exception& e) {
        std::printf("orvane_load_5000_ratio: FAILED (%s)\n", e.what());
        return false;
    }
    if (rows.empty()) {
        std::printf("orvane_load_5000_ratio: FAILED (cannot write the file)\n");
        return false;
    }
    std::printf("orvane_load_5000_ratio: %.3f\n", Median(loads) / Median(engine));
    std::fprintf(stderr, "load %.1f ms, engine alone %.1f ms\n", Median(loads) * 1e3,
                 Median(engine) * 1e3);
    list->clear();
    orvane::ConfigRoot.reset();
    return true;
}

// One object of count members, each a string, as strict JSON.
QString ManyMembers(int count)
{
    QString text = QStringLiteral("{");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\"k%1\": \"v%1\",\n").arg(i * 7919 % 1000003);
    return text + QStringLiteral("\"end\": 1}");
}

// A definition file's kind of text as strict JSON: rows of strings and numbers.
QString DefinitionLikeText(qsizetype chars)
{
    QString text = QStringLiteral("{\"Title\": \"四兆\", \"Baudrate\": 115200, \"Params\": [\n");
    for (int i = 0; text.size() < chars; ++i)
        text += QStringLiteral("{\"CMDID\": \"%1\", \"PNAME\": \"参数%2\", \"PVALUE\": "
                               "\"HEX:%3\", \"ONGET\": \"HexToDec(hexinput)\", \"Scale\": %4, "
                               "\"Ratio\": 1.50, \"PNOTE\": \"说明\"},\n")
                    .arg(i % 0x10000, 4, 16, QChar('0'))
                    .arg(i)
                    .arg(quint32(0x41424344u + i), 8, 16, QChar('0'))
                    .arg(i % 1000);
    return text + QStringLiteral("{}]}");
}

// Seconds of one lenient parse; negative when the text does not parse.
double LenientSeconds(const QString& text)
{
    const Clock::time_point start = Clock::now();
    const bool ok = orvane::ParseLenientJson(text).Ok();
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

// Prints the two parse figures; false when either could not be measured.
bool MeasureParse()
{
    bool ok = true;
    {
        const QString small = ManyMembers(8000);
        const QString large = ManyMembers(16 * 8000);
        double smallBest = 1e30;
        double largeBest = 1e30;
        for (int round = 0; round < 7 && ok; ++round) {
            const double s = LenientSeconds(small);
            const double l = LenientSeconds(large);
            ok = s > 0 && l > 0;
            smallBest = std::min(smallBest, s);
            largeBest = std::min(largeBest, l);
        }
        if (!ok) {
            std::printf("orvane_parse_growth_ratio: FAILED (the object did not parse)\n");
        } else {
            std::printf("orvane_parse_growth_ratio: %.3f\n",
                        (largeBest / double(large.size())) / (smallBest / double(small.size())));
            std::fprintf(stderr, "parse %lld chars %.1f ms, %lld chars %.1f ms\n",
                         (long long)small.size(), smallBest * 1e3, (long long)large.size(),
                         largeBest * 1e3);
        }
    }
    const QString text = DefinitionLikeText(4 * 1024 * 1024);
    const QByteArray utf8 = text.toUtf8();
    std::vector<double> ratios;
    std::vector<double> lenient;
    std::vector<double> qt;
    for (int round = 0; round < 9; ++round) {
        double sides[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // Alternate which side runs first in a round.
            const int side = (k + round) % 2;
            if (side == 0) {
                sides[0] = LenientSeconds(text);
            } else {
                const Clock::time_point start = Clock::now();
                QJsonParseError error{};
                const bool parsed = !QJsonDocument::fromJson(utf8, &error).isNull();
                sides[1] = parsed ? Seconds(start) : -1;
            }
        }
        if (sides[0] <= 0 || sides[1] <= 0) {
            std::printf("orvane_parse_vs_qt_ratio: FAILED (the text did not parse)\n");
            return false;
        }
        lenient.push_back(sides[0]);
        qt.push_back(sides[1]);
        ratios.push_back(sides[0] / sides[1]);
    }
    std::printf("orvane_parse_vs_qt_ratio: %.3f\n", Median(ratios));
    std::fprintf(stderr, "parse %lld chars: lenient %.1f ms, QJsonDocument %.1f ms\n",
                 (long long)text.size(), Median(lenient) * 1e3, Median(qt) * 1e3);
    return ok;
}

// Prints orvane_eval_roundtrip_ratio; false when the measurement did not happen.
bool MeasureEvalRoundTrip()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::printf("orvane_eval_roundtrip_ratio: FAILED (no socket pair)\n");
        return false;
    }
    // The request and answer of "f(k++)" are a 28-byte header and the text.
    constexpr std::size_t MessageBytes = 40;
    const pid_t echo = fork();
    if (echo == 0) {
        close(sv[0]);
        char buffer[MessageBytes];
        for (;;) {
            std::size_t got = 0;
            while (got < MessageBytes) {
                const ssize_t n = read(sv[1], buffer + got, MessageBytes - got);
                if (n <= 0)
                    _exit(0);
                got += std::size_t(n);
            }
            if (write(sv[1], buffer, MessageBytes) != ssize_t(MessageBytes))
                _exit(0);
        }
    }
    close(sv[1]);
    std::vector<double> evals;
    std::vector<double> trips;
    std::vector<double> ratios;
    bool ok = echo > 0;
    std::string failure = ok ? "the round trips did not happen" : "no echo process";
    try {
        orvane::TScriptEngine engine;
        engine.Eval(QStringLiteral("var k = 0; function f(x) { return x + 1; }"));
        constexpr int count = 500;
        for (int round = 0; ok && round < 15; ++round) {
            Clock::time_point t0 = Clock::now();
            for (int i = 0; i < count; ++i)
                engine.Eval(QStringLiteral("f(k++)"));
            evals.push_back(Seconds(t0) / count);
            t0 = Clock::now();
            char buffer[MessageBytes] = {};
            for (int i = 0; ok && i < count; ++i) {
                ok = write(sv[0], buffer, MessageBytes) == ssize_t(MessageBytes);
                for (std::size_t got = 0; ok && got < MessageBytes;) {
                    const ssize_t n = read(sv[0], buffer + got, MessageBytes - got);
                    ok = n > 0;
                    got += ok ? std::size_t(n) : 0;
                }
            }
            trips.push_back(Seconds(t0) / count);
            ratios.push_back(evals.back() / trips.back());
        }
        ok = ok && engine.EvalInt(QStringLiteral("k")) == 15 * count;
    } catch (const std::exception& e) {
        failure = e.what();
        ok = false;
    }
    close(sv[0]);
    if (echo > 0)
        waitpid(echo, nullptr, 0);
    if (!ok || ratios.empty()) {
        std::printf("orvane_eval_roundtrip_ratio: FAILED (%s)\n", failure.c_str());
        return false;
    }
    std::fprintf(stderr, "orvane_bench: eval %.4f ms, socket round trip %.4f ms\n",
                 Median(evals) * 1e3, Median(trips) * 1e3);
    std::printf("orvane_eval_roundtrip_ratio: %.3f\n", Median(ratios));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // First, so that the floor process holds none of the simulator's pipes.
    IdleFloor floor = StartIdleFloor();
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        RunSimulator(up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);

    std::string path;
    char c = 0;
    while (read(up[0], &c, 1) == 1 && c != '\n')
        path += c;
    if (path.empty()) {
        std::fprintf(stderr, "orvane_bench: the simulator did not start\n");
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiHandover handover;
    ScriptedDialogs dialogs;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/script.js"), QStringLiteral("script.js"));

    int result = MeasureParse() ? 0 : 1;
    {
        orvane::TForm1 form;
        form.show();
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        pages->setTabVisible(pages->indexOf(form.findChild<QWidget*>(QStringLiteral("TabSheet5"))),
                             false);
        form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QString::fromStdString(path));
        form.Button3Click(&form);
        if (!form.XMODEM1.Opened()) {
            std::fprintf(stderr, "orvane_bench: cannot open %s\n", path.c_str());
            result = 1;
        } else {
            const double cpu0 = ProcessCpuSeconds();
            const Clock::time_point wall0 = Clock::now();
            const int signal = form.GetSignalQuality();
            const double cpu = ProcessCpuSeconds() - cpu0;
            const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
            if (signal != -2)
                std::fprintf(stderr, "orvane_bench: the silent signal read gave %d\n", signal);
            std::printf("orvane_wait_cpu_fraction: %.4f\n", cpu / wall);

            std::vector<double> excess;
            for (int i = 0; i < 7; ++i) {
                form.SendData(form.BuildFrame(0xE050, QByteArray(1, char(1 + i % 2))));
                const int ack = form.WaitAck();
                const Clock::time_point returned = Clock::now();
                std::int64_t ns = 0;
                if (ack != 0 || write(down[1], "e", 1) != 1 ||
                    read(up[0], &ns, sizeof ns) != ssize_t(sizeof ns)) {
                    std::fprintf(stderr, "orvane_bench: acknowledgement %d\n", ack);
                    result = 1;
                    break;
                }
                const Clock::time_point lastByte{std::chrono::nanoseconds(ns)};
                excess.push_back(
                    std::chrono::duration<double, std::milli>(returned - lastByte).count() - 410.0);
            }
            if (!excess.empty()) {
                std::sort(excess.begin(), excess.end());
                std::printf("orvane_ack_excess_ms: %.1f\n", excess[excess.size() / 2]);
            }
            if (!MeasureRead(form))
                result = 1;
            if (!MeasureIdle(form, floor))
                result = 1;
        }
        if (!MeasureLoad(form))
            result = 1;
        if (!MeasureEvalRoundTrip())
            result = 1;
    }

    close(down[1]);
    close(up[0]);
    int status = 0;
    waitpid(child, &status, 0);
    StopIdleFloor(floor);
    return result;
}
