/*
 * Runs a program under strace and parses strace's log into an ordered list of flush and rename
 * events. The trace is limited to execve, fsync, fdatasync and the rename calls; -f follows child
 * processes and -y prints each descriptor's path. ReplacementFault and InPlaceFault then scan that
 * list for the order of steps expected for a target file. Every fault text ends with Describe's
 * listing of all events, so a failing test shows the whole trace.
 */
#include "testing/file_sync_trace.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// strace writes a string argument in C escapes; the tests' paths need only these.
QString Unquote(const QString& quoted)
{
    QString out;
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == u'\\' && i + 1 < quoted.size())
            ++i;
        out += quoted[i];
    }
    return out;
}

QString Describe(const SyncTrace& trace)
{
    QStringList lines;
    for (const SyncEvent& e : trace.Events)
        lines << (e.Kind == SyncEvent::Flush
                      ? QStringLiteral("flush ") + e.Path
                      : QStringLiteral("rename ") + e.Path + QStringLiteral(" -> ") + e.To);
    return QStringLiteral("seen: [") + lines.join(QStringLiteral("; ")) + u']';
}

} // namespace

SyncTrace TraceSyncs(const QString& program, const QStringList& args)
{
    SyncTrace trace;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        trace.Why = QStringLiteral("strace is not installed");
        return trace;
    }
    // The log sits in a temporary directory that is removed when dir goes out of scope, after the
    // log has been read.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("trace"));
    QProcess process;
    // LeakSanitizer cannot run under a tracer; the traced program goes without it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // The setting is appended after ':' so existing options survive: "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                   ? QStringLiteral("detect_leaks=0")
                                                   : asan + QStringLiteral(":detect_leaks=0"));
    process.setProcessEnvironment(env);
    process.start(strace,
                  QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                              QStringLiteral("-o"), log, QStringLiteral("-e"),
                              QStringLiteral("trace=execve,fsync,fdatasync,rename,"
                                             "renameat,renameat2"),
                              QStringLiteral("--"), program} +
                      args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        trace.Why = QStringLiteral("the traced program did not end");
        return trace;
    }
    trace.ExitCode = process.exitCode();
    trace.Output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    trace.Errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QFile file(log);
    const QString text =
        file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    // When strace can trace, the log holds at least the execve of the program itself. When it does
    // not, strace could not trace, and its standard error says why.
    if (!text.contains(QStringLiteral("execve("))) {
        trace.Why = QStringLiteral("strace cannot trace here: ") + trace.Errors;
        return trace;
    }
    trace.Watched = true;
    // "<pid> fsync(3</path>) = 0", "<pid> rename("/a", "/b") = 0",
    // "<pid> renameat2(AT_FDCWD</cwd>, "/a", AT_FDCWD</cwd>, "/b", 0) = 0".
    static const QRegularExpression flush(
        QString::fromLatin1(R"re(^\d+\s+f(?:data)?sync\(\d+<(.*)>\))re"));
    static const QRegularExpression rename(QString::fromLatin1(
        R"re(^\d+\s+rename(?:at2?)?\((?:[^,]*, )?"((?:[^"\\]|\\.)*)", (?:[^,]*, )?"((?:[^"\\]|\\.)*)")re"));
    for (const QString& line : text.split(u'\n')) {
        if (const auto m = flush.match(line); m.hasMatch())
            trace.Events.push_back({SyncEvent::Flush, m.captured(1), QString()});
        else if (const auto r = rename.match(line); r.hasMatch())
            trace.Events.push_back(
                {SyncEvent::Rename, Unquote(r.captured(1)), Unquote(r.captured(2))});
    }
    return trace;
}

QString ReplacementFault(const SyncTrace& trace, const QString& target)
{
    const auto& events = trace.Events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Only the first rename onto target is judged, since every branch below returns.
        if (events[i].Kind != SyncEvent::Rename || events[i].To != target)
            continue;
        bool flushedBefore = false;
        for (std::size_t j = 0; j < i; ++j)
            flushedBefore |= events[j].Kind == SyncEvent::Flush && events[j].Path == events[i].Path;
        if (!flushedBefore)
            return QStringLiteral("the new file was not flushed before its rename; ") +
                   Describe(trace);
        const QString folder = QFileInfo(target).absolutePath();
        // The folder flush must come after the rename, compared with target's absolute folder path
        // as strace printed it through -y.
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            if (events[j].Kind == SyncEvent::Flush && events[j].Path == folder)
                return QString();
        }
        return QStringLiteral("the folder was not flushed after the rename; ") + Describe(trace);
    }
    return QStringLiteral("no rename onto the file; ") + Describe(trace);
}

QString InPlaceFault(const SyncTrace& trace, const QString& target)
{
    bool flushed = false;
    for (const SyncEvent& e : trace.Events) {
        // A rename onto target is reported even when a flush of target was seen before it.
        if (e.Kind == SyncEvent::Rename && e.To == target)
            return QStringLiteral("the file was replaced; ") + Describe(trace);
        flushed |= e.Kind == SyncEvent::Flush && e.Path == target;
    }
    return flushed ? QString() : QStringLiteral("the file was not flushed; ") + Describe(trace);
}
