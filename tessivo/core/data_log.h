#pragma once
// The data log file: the record list's whole text, GBK with CR LF after every
// line, rewritten after every reply. The encoded text is kept between saves so
// that a save after an appended record encodes only that record.

#include <QByteArray>
#include <QString>

#include <filesystem>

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
    // The list gained `line` at its end, as appendPlainText adds a line.
    void Append(const QString& line);

    const QByteArray& Bytes() const { return bytes_; }

    // Makes the file at `path` hold exactly the bytes. A failed save leaves the
    // previous file whole. Throws std::runtime_error "Cannot create file <path>".
    void Save(const QString& path);

private:
    bool FileAsSaved(const QString& path) const;
    void Overwrite(const QString& path);
    void Replace(const QString& path);

    QByteArray bytes_;
    bool current_ = false;
    bool empty_ = true;          // the list's text is empty
    bool endsWithBreak_ = false; // ... or ends with a line break

    // What the last successful save left in the file: a prefix of bytes_ while
    // only records were appended since.
    bool savedIsPrefix_ = false;
    QString savedPath_;
    qint64 savedSize_ = 0;
    std::filesystem::file_time_type savedTime_;
};

} // namespace tessivo
