#pragma once
// What a program does to make its writes survive a power cut, watched with
// strace: the files it flushes (fsync, fdatasync) and the files it renames,
// in the order it does so. Tests run a small program of theirs under it.

#include <QString>
#include <QStringList>

#include <vector>

struct SyncEvent {
    enum Kind { Flush, Rename } Kind;
    QString Path; // the flushed file or folder, or the renamed file
    QString To;   // the rename's new name
};

struct SyncTrace {
    // False when the program could not be watched (no strace, or tracing is
    // not allowed here); Why says which.
    bool Watched = false;
    QString Why;
    int ExitCode = -1;
    QString Output; // the program's standard output, trimmed
    QString Errors; // its standard error (strace's own when it could not trace)
    std::vector<SyncEvent> Events;
};

SyncTrace TraceSyncs(const QString& program, const QStringList& args);

// Empty when target was replaced as a safe replacement must do it: a file
// flushed, then renamed to target, then target's folder flushed; otherwise
// what is missing.
QString ReplacementFault(const SyncTrace& trace, const QString& target);

// Empty when target was written in place and flushed, with no rename onto it.
QString InPlaceFault(const SyncTrace& trace, const QString& target);
