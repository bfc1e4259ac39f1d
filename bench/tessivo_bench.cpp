// Tessivo figures, each a ratio within this run:
//   tessivo_log_rewrite_ratio  one reply poll that appends a record to a list of
//                              10,000 and rewrites "./DataLog.txt", against a plain
//                              write of the same bytes to the same folder (medians).

#include "Unit1.h"

#include "LocalWait.h"
#include "LocaleTime.h"
#include "UiHandover.h"
#include "bench_report.h"
#include "modbuscrc.h"
#include "reply_decoding.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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
// folder, with a record list of 10,000 records already saved once.
struct Setting {
    QTemporaryDir folder;
    UiHandover handover;
    TForm1 form;
    int master = -1;
    int slave = -1;
    std::string reply;

    Setting()
    {
        if (!folder.isValid() || !QDir::setCurrent(folder.path()))
            throw std::runtime_error("no temporary folder");
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        form.findChild<QTimer*>("Timer1")->stop(); // the benchmark runs the polls
        form.findChild<QLineEdit*>("Edit1")->setText(QString::fromLatin1(ptsname(master)));
        form.Button6Click(nullptr);
        if (!form.XComm().Opened())
            throw std::runtime_error("cannot open the pty");

        const std::string frame = {0x01, 0x03, 0x04, 0x41, 0x20, 0x00, 0x00};
        reply = frame + ModbusCrc16(frame);
        const QString record =
            *TransmitterRecord(reply, DefaultDateTimeText(QDateTime::currentDateTime()));
        QStringList records;
        for (int i = 0; i < 9999; ++i)
            records << record;
        form.findChild<QPlainTextEdit*>("Memo2")->setPlainText(records.join('\n'));
        Poll(); // record 10,000; encodes the whole list once
    }
    ~Setting()
    {
        ::close(master);
        ::close(slave);
    }

    // Puts one reply into the port's input queue (untimed).
    void Deliver()
    {
        if (::write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            throw std::runtime_error("write to the pty failed");
        TXComm& comm = form.XComm();
        for (int i = 0; i < 1000 && comm.QueueCount(0) < reply.size(); ++i)
            comm.Api().WaitCommInput(comm.PortHandle(), 5);
        if (comm.QueueCount(0) != reply.size())
            throw std::runtime_error("the reply did not arrive whole");
    }
    // One poll and what the event loop then has to do for it.
    void Poll()
    {
        form.Timer1Timer(nullptr);
        ProcessPendingEvents();
    }
};

void BM_LogRewrite(benchmark::State& state)
{
    Setting setting;
    std::vector<double> polls;
    std::vector<double> plainWrites;
    for (auto _ : state) {
        setting.Deliver();
        const auto t0 = Clock::now();
        setting.Poll();
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        polls.push_back(Seconds(t0, t1));

        QFile saved(QStringLiteral("DataLog.txt"));
        if (!saved.open(QIODevice::ReadOnly))
            throw std::runtime_error("no data log");
        const QByteArray bytes = saved.readAll();
        const auto t2 = Clock::now();
        QFile plain(QStringLiteral("plain.txt"));
        if (!plain.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            plain.write(bytes) != bytes.size())
            throw std::runtime_error("plain write failed");
        plain.close();
        plainWrites.push_back(Seconds(t2, Clock::now()));
    }
    const double poll = Median(polls);
    const double plain = Median(plainWrites);
    state.counters["poll_us"] = poll * 1e6;
    state.counters["plain_write_us"] = plain * 1e6;
    state.counters["ratio"] = plain > 0 ? poll / plain : 0.0;
    state.counters["file_kib"] =
        static_cast<double>(QFile(QStringLiteral("DataLog.txt")).size()) / 1024.0;
}
BENCHMARK(BM_LogRewrite)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("tessivo_log_rewrite_ratio: %.3f\n",
                reporter.Value("BM_LogRewrite/iterations:200/manual_time", "ratio"));
    benchmark::Shutdown();
    return 0;
}
