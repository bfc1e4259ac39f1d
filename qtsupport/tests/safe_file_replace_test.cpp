/*
 * Tests WriteFileSafely in a temporary folder: a replaced file keeps its mode and leaves no entry
 * beside it, links are followed to their target, files with several names or in folders that
 * cannot be written are rewritten in place, and files without write bits are refused. One test
 * traces the syncs of the probe program to check that the data reaches disk before the old content
 * goes. PermissionTest runs the probe as user 65534 through setpriv when the tests run as root,
 * since root passes every permission check.
 */
#include "safe_file_replace.h"
#include "testing/file_sync_trace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives a marker text on failure, so a comparison with the expected content fails with a readable
// value.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// chmod after writing sets the mode exactly, whatever the umask; a failed ASSERT ends only this
// helper, not the calling test.
void WriteBytes(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // bits.
    return st.st_mode & 07777;
}

QStringList Entries(const QString& dir)
{
    // Hidden entries are listed so a leftover whose name starts with a dot is still counted;
    // sorting by name makes the comparisons stable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class SafeFileWriteTest : public ::testing::Test {
protected:
    // A fresh folder for each test, removed with the fixture.
    QTemporaryDir Dir;
    QString Path(const char* name) const { return Dir.filePath(QLatin1String(name)); }
};

TEST_F(SafeFileWriteTest, ReplacesContentKeepingModeAndLeavesNothingBeside)
{
    const QString path = Path("main.txt");
    // The old content is longer than the new, so a tail left behind would show in ReadBytes.
    WriteBytes(path, "old content that is longer", 0640);
    const FileWriteResult result = WriteFileSafely(path, "new");
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    // With a writable folder and a single name the file is replaced, not rewritten in place.
    EXPECT_FALSE(result.InPlace);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(ModeOf(path), 0640u);
    // Only main.txt is left: no temporary or backup entry stays beside it.
    EXPECT_EQ(Entries(Dir.path()), QStringList{QStringLiteral("main.txt")});
}

TEST_F(SafeFileWriteTest, SymbolicLinkStaysALinkAndItsTargetIsWritten)
{
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("real")));
    const QString target = Path("real/target.txt");
    WriteBytes(target, "old", 0600);
    // A relative link, and a link to that link.
    ASSERT_EQ(::symlink("real/target.txt", QFile::encodeName(Path("link.txt")).constData()), 0);
    ASSERT_EQ(::symlink("link.txt", QFile::encodeName(Path("link2.txt")).constData()), 0);

    const FileWriteResult result = WriteFileSafely(Path("link2.txt"), "new");
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    // Both links must still be links pointing where they did, the target gets the content with its
    // mode kept, and nothing is left beside the target.
    EXPECT_EQ(QFileInfo(Path("link.txt")).symLinkTarget(), target);
    EXPECT_TRUE(QFileInfo(Path("link2.txt")).isSymLink());
    EXPECT_TRUE(QFileInfo(Path("link.txt")).isSymLink());
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(Entries(Path("real")), QStringList{QStringLiteral("target.txt")});

    // A loop of links is refused.
    ASSERT_EQ(::symlink("loop_b", QFile::encodeName(Path("loop_a")).constData()), 0);
    ASSERT_EQ(::symlink("loop_a", QFile::encodeName(Path("loop_b")).constData()), 0);
    // loop_a and loop_b point at each other, so resolving never ends and the write must fail.
    EXPECT_FALSE(WriteFileSafely(Path("loop_a"), "x").Ok);
}

TEST_F(SafeFileWriteTest, CreatesAMissingFileAndRefusesWhatIsNoRegularFile)
{
    // With umask 022 a new file is expected to get 0666 & ~022 = 0644, whatever the caller's
    // umask; the old mask is put back at once.
    const mode_t mask = ::umask(022);
    const FileWriteResult created = WriteFileSafely(Path("new.txt"), "abc");
    ::umask(mask);
    ASSERT_TRUE(created.Ok) << created.Error.toStdString();
    EXPECT_EQ(ReadBytes(Path("new.txt")), "abc");
    EXPECT_EQ(ModeOf(Path("new.txt")), 0644u);

    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("folder")));
    const FileWriteResult folder = WriteFileSafely(Path("folder"), "abc");
    EXPECT_FALSE(folder.Ok);
    EXPECT_NE(folder.Error.toStdString().find("not a regular file"), std::string::npos);
    // A missing parent folder and an empty path must both fail.
    EXPECT_FALSE(WriteFileSafely(Path("nowhere/x.txt"), "abc").Ok);
    EXPECT_FALSE(WriteFileSafely(QString(), "abc").Ok);
}

TEST_F(SafeFileWriteTest, AFileWithMoreThanOneNameIsWrittenInPlaceForAllOfThem)
{
    const QString path = Path("main.txt");
    WriteBytes(path, "old", 0640);
    // A second hard link gives the file two names; replacing one name would split them, so the
    // write must be in place: same inode, link count 2, and other.txt sees the new content.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                     QFile::encodeName(Path("other.txt")).constData()),
              0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    const FileWriteResult result = WriteFileSafely(path, "a longer new content");
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_TRUE(result.InPlace);
    EXPECT_EQ(ReadBytes(Path("other.txt")), "a longer new content");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(ModeOf(path), 0640u);
    // The two names are the only entries, so no temporary file is left.
    EXPECT_EQ(Entries(Dir.path()).join(u' '), u"main.txt other.txt");
}

TEST_F(SafeFileWriteTest, AFileMarkedReadOnlyIsRefusedEvenWhereItCouldBeWritten)
{
    // Root may write anything; a file with no write bit is left alone all the same.
    const QString path = Path("main.txt");
    // 0444 has no write bit for anyone; the write must be refused by the mode even for root, and
    // neither content nor mode may change.
    WriteBytes(path, "old content", 0444);
    const FileWriteResult result = WriteFileSafely(path, "new");
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Error.contains(u"not writable")) << result.Error.toStdString();
    EXPECT_EQ(ReadBytes(path), "old content");
    EXPECT_EQ(ModeOf(path), 0444u);
}

// The content is on disk before the old one goes: the new file is flushed
// before its rename and the folder after it; a file written in place is flushed.
TEST_F(SafeFileWriteTest, WhatIsWrittenIsFlushedBeforeItCounts)
{
    struct Case {
        const char* name;
        bool exists;
        bool hardLinked;
    };
    // A file replaced, one created and one rewritten in place because it is hard-linked.
    for (const Case& c : {Case{"replaced.txt", true, false}, Case{"created.txt", false, false},
                          Case{"linked.txt", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        if (c.exists)
            WriteBytes(path, "old", 0644);
        if (c.hardLinked) {
            ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                             QFile::encodeName(path + ".other").constData()),
                      0);
        }
        // TraceSyncs runs the probe and records its syncs; where tracing cannot be done the test
        // is skipped with the reason.
        const SyncTrace trace =
            TraceSyncs(QStringLiteral(SAFE_FILE_REPLACE_PROBE), {path, QStringLiteral("new")});
        if (!trace.Watched) {
            GTEST_SKIP() << trace.Why.toStdString();
        }
        EXPECT_EQ(trace.ExitCode, 0) << trace.Output.toStdString() << trace.Errors.toStdString();
        EXPECT_EQ(ReadBytes(path), "new");
        // The hard-linked case is checked against the in-place rules, the others against the
        // replacement rules; an empty text means no fault.
        const QString fault =
            c.hardLinked ? InPlaceFault(trace, path) : ReplacementFault(trace, path);
        EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
    }
}

// The cases that depend on permissions run the probe as an unprivileged user:
// as root every permission check passes.
class PermissionTest : public SafeFileWriteTest {
protected:
    // User and group 65534, the IDs that setpriv switches to in Probe.
    static constexpr uid_t Nobody = 65534;

    void SetUp() override
    {
        // Only root needs setpriv; a normal user runs the probe directly and its own permission
        // checks apply.
        if (::geteuid() == 0) {
            Setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (Setpriv.isEmpty())
                GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
        }
    }

    // Gives the folder and everything in it to the user the probe runs as.
    void HandOver()
    {
        // As a normal user the files are already the user's own.
        if (::geteuid() != 0)
            return;
        QStringList names = Entries(Dir.path());
        names << QString(); // the folder itself
        // lchown changes a link itself rather than its target, and the folder is handed over too
        // so the probe may create entries in it.
        for (const QString& name : names)
            ASSERT_EQ(::lchown(QFile::encodeName(Dir.filePath(name)).constData(), Nobody, Nobody),
                      0);
    }

    QString Probe(const QString& path, const QByteArray& content)
    {
        QProcess process;
        // The content is passed on the command line and read as Latin-1.
        QStringList args{path, QString::fromLatin1(content)};
        if (::geteuid() == 0) {
            // setpriv sets the real and effective user and group to 65534 and drops supplementary
            // groups before it runs the probe.
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"),
                               QStringLiteral(SAFE_FILE_REPLACE_PROBE)} +
                   args;
            process.start(Setpriv, args);
        } else {
            process.start(QStringLiteral(SAFE_FILE_REPLACE_PROBE), args);
        }
        EXPECT_TRUE(process.waitForFinished(30000));
        // Output and errors are trimmed and joined into one text, so a test compares it with "ok
        // in place" or an "error: ..." line.
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed() +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }

    void SetFolderMode(mode_t mode)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(Dir.path()).constData(), mode), 0);
    }

    void TearDown() override
    {
        // Let QTemporaryDir remove the folder.
        ::chmod(QFile::encodeName(Dir.path()).constData(), 0700);
    }

    QString Setpriv;
};

TEST_F(PermissionTest, FolderNotWritableFileWritableIsRewrittenInPlace)
{
    const QString path = Path("main.txt");
    WriteBytes(path, "old content", 0640);
    HandOver();
    // 0555 forbids new entries in the folder, so the only way to save is to rewrite main.txt in
    // place.
    SetFolderMode(0555);
    EXPECT_EQ(Probe(path, "a longer new content than before"), u"ok in place");
    EXPECT_EQ(ReadBytes(path), "a longer new content than before");
    // The shorter second write must also cut the file, leaving no tail of the longer content.
    EXPECT_EQ(Probe(path, "short"), u"ok in place");
    EXPECT_EQ(ReadBytes(path), "short");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Entries(Dir.path()), QStringList{QStringLiteral("main.txt")});
}

TEST_F(PermissionTest, AFileThatIsNotWritableIsRefusedAndKept)
{
    const QString path = Path("main.txt");
    WriteBytes(path, "old content", 0444);
    HandOver();
    // The file is refused whether the folder is writable or not: a writable folder would allow
    // replacing it, but the missing write bit still forbids that.
    for (const mode_t folderMode : {mode_t(0755), mode_t(0555)}) {
        SCOPED_TRACE(folderMode);
        SetFolderMode(folderMode);
        const QString answer = Probe(path, "new");
        EXPECT_TRUE(answer.startsWith(u"error: Cannot save")) << answer.toStdString();
        EXPECT_TRUE(answer.contains(u"not writable")) << answer.toStdString();
        EXPECT_EQ(ReadBytes(path), "old content");
        EXPECT_EQ(Entries(Dir.path()), QStringList{QStringLiteral("main.txt")});
    }
    // A new file in a folder that is not writable: nothing to write into.
    const QString answer = Probe(Path("other.txt"), "new");
    // The loop ends with the folder at 0555, so other.txt cannot be created.
    EXPECT_TRUE(answer.contains(u"cannot create a file in its folder")) << answer.toStdString();
}

TEST_F(PermissionTest, AFileOfAnotherOwnerKeepsItsOwnerAndIsWrittenInPlace)
{
    // Only root can make a file owned by another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    // A shared folder of the probe's user; the file is root's and writable by all.
    HandOver();
    const QString path = Path("shared.txt");
    // The file is written after HandOver, so it stays root's; a replacement would belong to the
    // probe's user, so only a write in place keeps owner 0 and mode 0666.
    WriteBytes(path, "old content", 0666);
    EXPECT_EQ(Probe(path, "new"), u"ok in place");
    EXPECT_EQ(ReadBytes(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ModeOf(path), 0666u);
    EXPECT_EQ(Entries(Dir.path()), QStringList{QStringLiteral("shared.txt")});
}

} // namespace
