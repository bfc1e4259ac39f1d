#pragma once
// Replacing a file's content so that a failure never loses what it held.

#include <QByteArrayView>
#include <QString>

namespace orvane {

struct FileWriteResult {
    bool Ok = false;
    QString Error;        // empty on success; names the file and the reason
    bool InPlace = false; // written into the file itself (its folder is not writable)
};

// Writes bytes as the whole new content of path.
// - A symbolic link stays a link: the file it leads to is written.
// - The new content goes into a file beside the old one, is synced and is
//   renamed over it, so the old content stays whole until the new one is on
//   disk; the file keeps its permission bits (and owner where allowed).
// - When the folder is not writable but the file is, the file is rewritten in
//   place: its new size is reserved first, and on a failure the old content
//   is written back.
// - A file that exists but is not writable is refused, as is anything that is
//   not a regular file.
FileWriteResult WriteFileSafely(const QString& path, QByteArrayView bytes);

} // namespace orvane
