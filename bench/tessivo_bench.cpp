// Tessivo figures, each a ratio within this run:
//   tessivo_save_growth_ratio  one reply poll with its save of "./DataLog.txt" at a
//                              record list of 10,000, against the same at 100
//                              (medians, the two sides interleaved). A save that
//                              costs more as the list grows shows here.

#include "main_window/main_window.h"

#include "bench_report.h"
#include "core/modbuscrc.h"
#include "core/reply_decoding.h"
#include "local_wait.h"
#include "locale_time.h"
#include "qt_handover.h"
#include "testing/pty_pair.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessivo {
namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The main window on a pty whose master plays the transmitter, in a temporary
// folder of its own, with a record list of `records` already saved once.
struct Setting {
    QTemporaryDir folder;
    TForm1 form;
    serial_testing::PtyPair pty;
    std::string reply;

    explicit Setting(int records)
    {
        if (!folder.isValid() || !QDir::setCurrent(folder.path()))
            throw std::runtime_error("no temporary folder");
        if (!pty.Ok())
            throw std::runtime_error("openpty failed");
        form.findChild<QTimer*>("Timer1")->stop(); // the benchmark runs the polls
        form.findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(pty.path));
        form.Button6Click(nullptr);
        if (!form.XComm().Opened())
            throw std::runtime_error("cannot open the pty");

        const std::string frame = {0x01, 0x03, 0x04, 0x41, 0x20, 0x00, 0x00};
        reply = frame + ModbusCrc16(frame);
        const QString record =
            *TransmitterRecord(reply, DefaultDateTimeText(QDateTime::currentDateTime()));
        QStringList list;
        for (int i = 0; i < records - 1; ++i)
            list << record;
        form.findChild<QPlainTextEdit*>("Memo2")->setPlainText(list.join('\n'));
        Deliver();
        Poll(); // the last record; encodes and saves the whole list once
    }

    // Puts one reply into the port's input queue (untimed).
    void Deliver()
    {
        if (!pty.WriteBytes(reply))
            throw std::runtime_error("write to the pty failed");
        TXComm& comm = form.XComm();
        for (int i = 0; i < 1000 && comm.QueueCount(0) < reply.size(); ++i)
            comm.Api().WaitCommInput(comm.PortHandle(), 5);
        if (comm.QueueCount(0) != reply.size())
            throw std::runtime_error("the reply did not arrive whole");
    }
    // One poll and what the event loop then has to do for it, timed; the
    // setting's folder becomes the current one first (untimed).
    double TimedPoll()
    {
        if (!QDir::setCurrent(folder.path()))
            throw std::runtime_error("cannot enter the folder");
        Deliver();
        const auto t0 = Clock::now();
        Poll();
        return Seconds(t0, Clock::now());
    }
    void Poll()
    {
        form.Timer1Timer(nullptr);
        ProcessPendingEvents();
    }
};

void BM_SaveGrowth(benchmark::State& state)
{
    Setting small(100);
    Setting large(10000);
    std::vector<double> smallPolls;
    std::vector<double> largePolls;
    bool flip = false;
    for (auto _ : state) {
        // Interleaved, the order changing every round.
        flip = !flip;
        const double first = (flip ? small : large).TimedPoll();
        const double second = (flip ? large : small).TimedPoll();
        smallPolls.push_back(flip ? first : second);
        largePolls.push_back(flip ? second : first);
        state.SetIterationTime(first + second);
    }
    const QString smallLog = small.folder.filePath(QStringLiteral("DataLog.txt"));
    const QString largeLog = large.folder.filePath(QStringLiteral("DataLog.txt"));
    if (QFile(smallLog).size() == 0 || QFile(largeLog).size() < 20 * QFile(smallLog).size()) {
        state.SkipWithError("the data logs do not hold the lists");
        return;
    }
    const double smallUs = Median(smallPolls) * 1e6;
    const double largeUs = Median(largePolls) * 1e6;
    state.counters["small_us"] = smallUs;
    state.counters["large_us"] = largeUs;
    state.counters["ratio"] = smallUs > 0 ? largeUs / smallUs : 0.0;
}
BENCHMARK(BM_SaveGrowth)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tessivo

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiHandover handover;
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessivo_bench: %s\n", e.what());
    }
    const double ratio = reporter.Value("BM_SaveGrowth/iterations:300/manual_time", "ratio");
    if (ratio > 0)
        std::printf("tessivo_save_growth_ratio: %.3f\n", ratio);
    else
        std::printf("tessivo_save_growth_ratio: FAILED (not measured)\n");
    benchmark::Shutdown();
    return 0;
}
