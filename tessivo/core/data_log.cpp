/*
 * Keeps a record list as bytes ready for disk, each line converted by ToGbk and ended with CR LF,
 * and saves it. Rebuild replaces the whole list and Append adds one line. Save first has
 * KeepPrevious copy the file's previous contents once to a time-stamped neighbour. It then either
 * writes only the bytes added since the last save, when the file on disk is still that save's, or
 * replaces the whole file through WriteFileSafely. Failures to copy or write throw
 * std::runtime_error naming the file.
 */
#include "core/data_log.h"

#include "gbk.h"
#include "safe_file_replace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tessivo {

namespace {

[[noreturn]] void CannotCreate(const QString& path)
{
    throw std::runtime_error(("Cannot create file " + path).toStdString());
}

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when the close reports an error (a delayed write failure).
    bool close()
    {
        // fd_ is cleared before closing so the destructor never closes the number again, even
        // after a failed close; holding no descriptor counts as success.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool WriteAt(int fd, const char* data, qint64 size, off_t offset)
{
    // Loops because pwrite may take fewer bytes than asked: 10 bytes with 6 taken leaves 4 written
    // next at offset plus 6. Interrupted calls are retried, and a return of 0 counts as failure so
    // the loop cannot spin.
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool ReadWhole(int fd, QByteArray& out)
{
    out.clear();
    char buffer[65536];
    for (;;) {
        // Reads until end of file, retrying interrupted reads; when an error returns false, out
        // holds whatever came before it.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, n);
    }
}

// Cuts a file back after a failed write; the save fails whether or not this works.
void CutBack(int fd, off_t size)
{
    if (::ftruncate(fd, size) != 0)
        return;
}

} // namespace

void RecordListFile::Rebuild(const QString& listText)
{
    // Each newline-ended piece becomes one CR LF line, and a final newline adds no empty line:
    // "a\nb" and "a\nb\n" both give a CR LF b CR LF, while empty text gives no bytes.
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
    current_ = true;
    // A rebuilt list need not begin with what was saved, so the next Save rewrites the whole file
    // instead of appending.
    savedIsPrefix_ = false;
}

void RecordListFile::Append(const QString& line)
{
    // Leaves savedIsPrefix_ as it is: appended bytes keep the saved ones as a prefix, so the next
    // Save can write just the tail.
    bytes_ += ToGbk(line);
    bytes_ += "\r\n";
}

QString RecordListFile::KeepPrevious(const QString& path, const QString& elsewhere)
{
    // The copy is made at most once per object; after one success, later calls return an empty
    // string at once.
    if (previousKept_)
        return QString();
    const QByteArray native = Native(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // A missing file counts as kept; any other stat error leaves previousKept_ false, so Save
        // throws.
        previousKept_ = errno == ENOENT; // nothing there to keep
        return QString();
    }
    // Not marked kept, so Save throws when the path is a directory or device.
    if (!S_ISREG(st.st_mode))
        return QString(); // the save reports it
    if (st.st_size == 0) {
        previousKept_ = true;
        return QString();
    }

    const QFileInfo info(path);
    // The copy is named from the file's modification time in local time, as base-yyyyMMdd-HHmmss
    // plus the old suffix; completeBaseName keeps all but the last suffix.
    const QString stamp = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString name = info.completeBaseName() + QLatin1Char('-') + stamp;
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();

    Fd source(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    QByteArray previous;
    const QString firstChoice = info.path() + QLatin1Char('/') + name + suffix;
    if (!source.ok() || !ReadWhole(source.get(), previous))
        CannotCreate(firstChoice);

    QStringList folders{info.path()};
    if (!elsewhere.isEmpty())
        folders << elsewhere;
    for (const QString& folder : folders) {
        if (folder != info.path())
            QDir().mkpath(folder);
        // Tries the bare name, then -2 up to -99. O_EXCL never overwrites an existing copy, and
        // when all 99 names are taken or the folder refuses a new file, the next folder is tried.
        for (int n = 1; n < 100; ++n) {
            const QString copy = folder + QLatin1Char('/') + name +
                                 (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
            const QByteArray copyName = Native(copy);
            Fd fd(::open(copyName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd.ok() && errno == EEXIST)
                continue;
            if (!fd.ok())
                break; // this folder takes no new file
            // On disk before the save replaces what it is a copy of.
            const timespec times[2] = {st.st_atim, st.st_mtim};
            // The copy keeps the original's access and modification times and is flushed and
            // closed; if any step fails, the partly written copy is removed before throwing.
            const bool written = WriteAt(fd.get(), previous.constData(), previous.size(), 0) &&
                                 ::futimens(fd.get(), times) == 0 && ::fsync(fd.get()) == 0 &&
                                 fd.close();
            if (!written) {
                fd.reset();
                ::unlink(copyName.constData());
                CannotCreate(copy);
            }
            FlushFolderOf(copy);
            previousKept_ = true;
            return copy;
        }
    }
    // Reached only when no folder took a copy.
    CannotCreate(firstChoice);
}

void RecordListFile::Save(const QString& path)
{
    // Nothing is written until the previous contents are kept.
    KeepPrevious(path);
    if (!previousKept_)
        CannotCreate(path);
    const QByteArray native = Native(path);
    lastSaveAppended_ = false;
    const bool wasPrefix = savedIsPrefix_;
    // Cleared before writing so that, if anything below throws, the next Save rewrites the whole
    // file.
    savedIsPrefix_ = false;

    struct stat st {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || MarkedReadOnly(st.st_mode)))
        CannotCreate(path);
    // When the file is as the last save left it, only the new records' bytes
    // go in; a write that stops halfway is cut back.
    if (exists && wasPrefix && savedPath_ == path) {
        Fd fd(::open(native.constData(), O_WRONLY | O_CLOEXEC));
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0)
            CannotCreate(path);
        // Same file, same size and same nanosecond modification time as the last save recorded,
        // and no larger than the list now. For example, with 120 bytes saved and 150 in the list,
        // 30 bytes go in at offset 120, and a failed write truncates back to 120.
        const bool asSaved = st.st_dev == savedDevice_ && st.st_ino == savedInode_ &&
                             st.st_size == savedSize_ && st.st_mtim.tv_sec == savedTime_.tv_sec &&
                             st.st_mtim.tv_nsec == savedTime_.tv_nsec &&
                             savedSize_ <= bytes_.size();
        if (asSaved) {
            if (!WriteAt(fd.get(), bytes_.constData() + savedSize_, bytes_.size() - savedSize_,
                         savedSize_)) {
                CutBack(fd.get(), savedSize_);
                CannotCreate(path);
            }
            if (!fd.close())
                CannotCreate(path);
            lastSaveAppended_ = true;
        }
    }
    // Taken whenever appending did not apply, including when asSaved was false; by then the
    // descriptor above has already been closed.
    if (!lastSaveAppended_ && !WriteFileSafely(path, bytes_).Ok)
        CannotCreate(path);

    struct stat after {};
    // If the result cannot be stat-ed, no prefix state is kept, and the next Save rewrites in
    // full.
    if (::stat(native.constData(), &after) != 0)
        return;
    savedIsPrefix_ = true;
    savedPath_ = path;
    savedSize_ = after.st_size;
    savedDevice_ = after.st_dev;
    savedInode_ = after.st_ino;
    savedTime_ = after.st_mtim;
}

} // namespace tessivo
