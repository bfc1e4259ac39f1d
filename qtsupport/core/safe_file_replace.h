#pragma once
// Replacing a file's whole content so that neither a failure nor a power cut
// loses what it held, and no other file is touched.

#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

struct FileWriteResult {
    bool Ok = false;
    QString Error;        // empty on success; names the file and the reason
    bool InPlace = false; // written into the file itself rather than replaced
};

// Writes bytes as the whole new content of path.
// - A symbolic link stays a link: the file it leads to (which need not exist
//   yet) is written.
// - The new content goes into a new file of a fresh name beside that file
//   (created exclusively: nothing already there is removed or overwritten), is
//   flushed to disk and renamed over the old one, and the folder is flushed,
//   so the old content stays whole until the new one is on disk. The file
//   keeps its permission bits and its owner.
// - The file is rewritten in place instead (its new size reserved first, the
//   old content written back on a failure, then flushed) when its folder takes
//   no new file, when it has more than one name (a hard link: every name sees
//   the new content) and when its owner could not be kept.
// - Refused: a file marked read-only (no write bit at all, for root too), one
//   this user may not write, and anything that is not a regular file.
FileWriteResult WriteFileSafely(const QString& path, QByteArrayView bytes);

// Whether a file's mode marks it read-only: every write bit off.
inline bool MarkedReadOnly(mode_t mode)
{
    return (mode & 0222) == 0;
}

// Flushes the folder that holds path, so that a file just created there keeps
// its name after a power cut; as far as the file system allows (some take no
// flush of a folder).
void FlushFolderOf(const QString& path);
