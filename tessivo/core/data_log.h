#pragma once
// The data log file: the record list's whole text, GBK with CR LF after every
// line, saved after every reply. The encoded text is kept between saves, so a
// save after an appended record encodes only that record and, when the file is
// as the last save left it, writes only its bytes at the end.
//
// A save that is no such append replaces the file safely (WriteFileSafely):
// through a symbolic link to its target, by a flushed new file of a fresh name
// renamed over it, or in place when its folder is read-only, when it has other
// names (hard links) or when its owner could not be kept; its mode and owner
// stay. A file that is marked read-only (or that we may not write) is left as
// it is and the save fails. Before the first save of a run replaces the
// previous run's file, a copy of it is kept (flushed) beside it under a name
// with its time.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <ctime>

namespace tessivo {

// The file, in the current directory.
inline const QString kDataLogPath = QStringLiteral("./DataLog.txt");

class RecordListFile {
public:
    // The list's text changed in a way other than an appended record.
    void Invalidate() { current_ = false; }
    // Whether the kept bytes still match the list up to its last appended record.
    bool Current() const { return current_; }
    // Encodes the list's whole text again: one line per text line, a final
    // empty line (the text ends with a line break) not counting as a line.
    void Rebuild(const QString& listText);
    // The list gained `line` as its new last line (after a text that ends with
    // a line break, the line takes the empty last line's place).
    void Append(const QString& line);

    const QByteArray& Bytes() const { return bytes_; }

    // Once per run, before the first save: a file at `path` that holds
    // anything (the previous run's records) is copied beside it as
    // "<name>-yyyyMMdd-HHmmss.<ext>" with the file's own time, or into
    // `elsewhere` when its folder takes no new file. Returns the copy's path,
    // empty when nothing needed keeping. Throws std::runtime_error "Cannot
    // create file <copy>" when no copy could be made; the file then stays.
    QString KeepPrevious(const QString& path, const QString& elsewhere = QString());

    // Makes the file at `path` hold exactly the bytes (keeping the previous
    // run's file first when that was not done). A failed save leaves the file
    // as it was. Throws std::runtime_error "Cannot create file <path>".
    void Save(const QString& path);

    // Whether the last save wrote only the bytes added since the one before.
    bool LastSaveAppended() const { return lastSaveAppended_; }

private:
    QByteArray bytes_;
    bool current_ = false;
    bool previousKept_ = false;
    bool lastSaveAppended_ = false;

    // What the last successful save left in the file: a prefix of bytes_ while
    // only records were appended since.
    bool savedIsPrefix_ = false;
    QString savedPath_;
    qint64 savedSize_ = 0;
    dev_t savedDevice_ = 0;
    ino_t savedInode_ = 0;
    timespec savedTime_{};
};

} // namespace tessivo
