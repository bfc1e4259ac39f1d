#include "core/data_log.h"

#include "Gbk.h"

#include <QFile>

#include <stdexcept>
#include <system_error>

namespace tessivo {

namespace {

std::filesystem::path FsPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void CannotCreate(const QString& path)
{
    throw std::runtime_error(("Cannot create file " + path).toStdString());
}

} // namespace

void RecordListFile::Rebuild(const QString& listText)
{
    bytes_.clear();
    qsizetype start = 0;
    while (start < listText.size()) {
        qsizetype end = listText.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = listText.size();
        bytes_ += ToGbk(listText.mid(start, end - start));
        bytes_ += "\r\n";
        start = end + 1;
    }
    empty_ = listText.isEmpty();
    endsWithBreak_ = listText.endsWith(QLatin1Char('\n'));
    current_ = true;
    savedIsPrefix_ = false;
}

void RecordListFile::Append(const QString& line)
{
    // An empty last line of the text becomes a line once another follows it.
    if (!empty_ && endsWithBreak_)
        bytes_ += "\r\n";
    bytes_ += ToGbk(line);
    bytes_ += "\r\n";
    empty_ = false;
    endsWithBreak_ = false;
}

// Whether the file is still the one the last save wrote (same size and time).
bool RecordListFile::FileAsSaved(const QString& path) const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(FsPath(path), error);
    if (error || static_cast<qint64>(size) != savedSize_)
        return false;
    const auto time = std::filesystem::last_write_time(FsPath(path), error);
    return !error && time == savedTime_;
}

void RecordListFile::Save(const QString& path)
{
    const bool prefix =
        savedIsPrefix_ && savedPath_ == path && savedSize_ <= bytes_.size() && FileAsSaved(path);
    savedIsPrefix_ = false;
    if (prefix)
        Overwrite(path);
    else
        Replace(path);
    std::error_code error;
    savedTime_ = std::filesystem::last_write_time(FsPath(path), error);
    savedSize_ = bytes_.size();
    savedPath_ = path;
    savedIsPrefix_ = !error;
}

// The file holds a prefix of the bytes: writing them all over it in place
// changes only its tail, so a failure leaves the old text; the tail is cut
// back to it. Rewriting the same file's pages costs far less than a new file.
void RecordListFile::Overwrite(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        CannotCreate(path);
    const bool written = file.write(bytes_) == bytes_.size() && file.flush();
    if (!written) {
        file.resize(savedSize_);
        CannotCreate(path);
    }
}

// A new file beside the old one, renamed over it: a failed write (a full disk,
// a size limit) leaves the previous file whole. No sync to the disk on every
// reply; the rename replaces the file whole or not at all.
void RecordListFile::Replace(const QString& path)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile::remove(temporary);
    QFile file(temporary);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) &&
                   file.write(bytes_) == bytes_.size() && file.flush();
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    std::error_code error;
    if (written)
        std::filesystem::rename(FsPath(temporary), FsPath(path), error);
    if (!written || error) {
        QFile::remove(temporary);
        CannotCreate(path);
    }
}

} // namespace tessivo
