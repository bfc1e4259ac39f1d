/*
 * Implements WriteFileSafely with POSIX calls. The path is encoded, its links are resolved and the
 * target is checked. The new bytes then go into an exclusively created hidden file in the same
 * folder, which is given the old owner and mode, flushed, and renamed over the target before the
 * folder is flushed. When that route cannot keep the file's identity (hard links, a folder that
 * refuses new files, an owner that cannot be set), WriteInPlace overwrites the file itself and
 * keeps its old bytes in memory to write back on failure.
 */
#include "safe_file_replace.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int code)
{
    // Converts the C library's error text from the local 8-bit encoding.
    return QString::fromLocal8Bit(std::strerror(code));
}

FileWriteResult Failure(const QString& path, const QString& reason)
{
    FileWriteResult result;
    result.Error = QStringLiteral("Cannot save \"%1\": %2").arg(path, reason);
    return result;
}

FileWriteResult Success(bool inPlace)
{
    FileWriteResult result;
    result.Ok = true;
    result.InPlace = inPlace;
    return result;
}

// "a" gives ".", "/a" gives "/", and "x/y/a" gives "x/y".
std::string DirName(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they lead to (which need not exist).
bool ResolveLinks(std::string& path, int& error)
{
    // Link chains are followed for at most 40 hops, so a cycle ends with ELOOP. When lstat fails,
    // for example because the target does not exist yet, the path reached so far is the result.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        // st_size is the length of the link's text. 255 is used when it reports 0, and the extra
        // byte is spare room.
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return false;
        }
        target.resize(std::size_t(n));
        // A relative target is taken from the link's folder, so a link "/d/x" to "y" becomes
        // "/d/y".
        if (!target.empty() && target[0] != '/')
            target = DirName(path) + "/" + target;
        path = target;
    }
    error = ELOOP;
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t offset, int& error)
{
    while (size > 0) {
        // Writing at explicit offsets leaves the file position unused. Short writes continue from
        // where they stopped, and EINTR is retried.
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool ReadAll(int fd, QByteArray& out, off_t size, int& error)
{
    out.resize(qsizetype(size));
    off_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, std::size_t(size - done), done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        // Reading stops early at end of file, and out is cut to what was read.
        if (n == 0)
            break;
        done += n;
    }
    out.resize(qsizetype(done));
    return true;
}

// Creates a new file ".<name>.<random>" in dir, exclusively, so that no file
// already there is ever opened; -1 with errno on failure.
int CreateBeside(const std::string& dir, std::string name, mode_t mode, std::string& path)
{
    // Room for the dot and the suffix within a name's 255 bytes.
    if (name.size() > 200)
        name.resize(200);
    // Each attempt uses a fresh 32-bit random suffix. Only EEXIST tries again; any other error is
    // returned at once. With the 200-byte cap, "." + name + ".xxxxxxxx" takes 210 bytes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x",
                      unsigned(QRandomGenerator::global()->generate()));
        path = dir + "/." + name + suffix;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncFolder(const std::string& dir)
{
    // Best effort: an open or fsync failure is ignored.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

FileWriteResult WriteInPlace(const QString& shownPath, const std::string& path,
                             QByteArrayView bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Failure(shownPath, ErrnoText(errno));
    struct stat st {};
    int error = 0;
    QByteArray old;
    // The whole old content is read before anything changes, so that a failed write can put it
    // back.
    if (::fstat(fd, &st) != 0 || !ReadAll(fd, old, st.st_size, error)) {
        error = error ? error : errno;
        ::close(fd);
        return Failure(shownPath, ErrnoText(error));
    }
    const off_t newSize = off_t(bytes.size());
    // Reserve the space first: once it is there, overwriting cannot run out of it.
    if (newSize > off_t(old.size())) {
        // posix_fallocate returns its error instead of setting errno. EOPNOTSUPP and EINVAL mean
        // the file system cannot reserve space, and the write then goes ahead without a
        // reservation.
        const int rc = ::posix_fallocate(fd, 0, newSize);
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
            if (::ftruncate(fd, off_t(old.size())) != 0) {
                // The size stays as the failed reservation left it; the content is whole.
            }
            ::close(fd);
            return Failure(shownPath, ErrnoText(rc));
        }
    }
    if (!WriteAll(fd, bytes.data(), std::size_t(bytes.size()), 0, error) ||
        ::ftruncate(fd, newSize) != 0 || ::fsync(fd) != 0) {
        // error keeps WriteAll's code, or else the errno from ftruncate or fsync. The restore
        // writes the old bytes from offset 0, truncates and flushes, and the message says whether
        // that worked.
        error = error ? error : errno;
        int restoreError = 0;
        const bool restored =
            WriteAll(fd, old.constData(), std::size_t(old.size()), 0, restoreError) &&
            ::ftruncate(fd, off_t(old.size())) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        return Failure(shownPath, ErrnoText(error) +
                                      (restored ? QStringLiteral(" (the old content was kept)")
                                                : QStringLiteral(" (the file may be damaged)")));
    }
    // close can still report a write error that was deferred.
    if (::close(fd) != 0)
        return Failure(shownPath, ErrnoText(errno));
    return Success(true);
}

} // namespace

FileWriteResult WriteFileSafely(const QString& shownPath, QByteArrayView bytes)
{
    // Converts the name into the local 8-bit file name encoding.
    std::string path = QFile::encodeName(shownPath).toStdString();
    if (path.empty())
        return Failure(shownPath, QStringLiteral("no file name"));
    int error = 0;
    if (!ResolveLinks(path, error))
        return Failure(shownPath, ErrnoText(error));

    struct stat st {};
    bool exists = true;
    // ENOENT means the file will be new; any other stat error refuses the save.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return Failure(shownPath, ErrnoText(errno));
        exists = false;
    } else if (!S_ISREG(st.st_mode)) {
        return Failure(shownPath, QStringLiteral("not a regular file"));
    } else if (MarkedReadOnly(st.st_mode)) {
        return Failure(shownPath, QStringLiteral("the file is not writable (marked read-only)"));
    } else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failure(shownPath,
                       QStringLiteral("the file is not writable (%1)").arg(ErrnoText(errno)));
    }
    // Renaming a new file over one with other names would leave them the old content.
    if (exists && st.st_nlink > 1)
        return WriteInPlace(shownPath, path, bytes);

    const std::string dir = DirName(path);
    std::string temp;
    // A new file gets the mode the umask leaves (the kernel applies it).
    const int fd = CreateBeside(dir, BaseName(path), exists ? 0600 : 0666, temp);
    if (fd < 0) {
        const int e = errno;
        // For an existing file, a folder that refuses new files falls back to writing in place. A
        // new file has nothing to write into, so this case fails.
        if (exists && (e == EACCES || e == EPERM))
            return WriteInPlace(shownPath, path, bytes);
        return Failure(shownPath,
                       QStringLiteral("cannot create a file in its folder (%1)").arg(ErrnoText(e)));
    }

    // Keep the owner (a save by root of another user's file); where that is
    // not allowed, the file is written in place rather than taken over.
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        // The temporary file is removed before the fallback, so nothing is left beside the target.
        return WriteInPlace(shownPath, path, bytes);
    }
    // The permission bits, including set-user-ID, set-group-ID and sticky, are copied after
    // fchown, because a change of owner can clear the set-ID bits. A new file skips this and keeps
    // its 0666 less the umask.
    if ((exists && ::fchmod(fd, st.st_mode & 07777) != 0) ||
        !WriteAll(fd, bytes.data(), std::size_t(bytes.size()), 0, error) || ::fsync(fd) != 0) {
        error = error ? error : errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Failure(shownPath, ErrnoText(error));
    }
    if (::close(fd) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return Failure(shownPath, ErrnoText(error));
    }
    // The temporary file sits in the same folder, so rename replaces the target in one step. On
    // failure, the temporary file is removed and the old file stays as it was.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return Failure(shownPath, ErrnoText(error));
    }
    // The folder is flushed so that the new name survives a power cut. Success(false) marks a
    // replacement rather than a write in place.
    SyncFolder(dir);
    return Success(false);
}

void FlushFolderOf(const QString& path)
{
    SyncFolder(DirName(QFile::encodeName(path).toStdString()));
}
