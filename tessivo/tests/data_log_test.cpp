// The data log file: the list's bytes, every save leaving exactly the list and
// a failed save the old file; and on a real folder: permissions, symbolic and
// hard links, the previous run's file, files of the user's beside it, the
// flushes that make a save survive a power cut, and saves that write only what
// the list gained. Cases that need the permissions of an ordinary user run in a
// child process that drops to the user nobody when the tests run as root.

#include "core/data_log.h"
#include "testing/file_sync_trace.h"

#include "gbk.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tessivo {
namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The files in a folder, hidden ones included, by name.
std::string Names(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
        .join(' ')
        .toStdString();
}

// The text of the save's error, empty when it went through.
std::string SaveError(RecordListFile& file, const QString& path)
{
    try {
        file.Save(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return std::string();
}

// Runs fn with the permissions of an ordinary user: here when we are one, else
// in a child process that drops to nobody (the folder is handed to nobody
// first). fn's failed expectations are printed by the child and reported here.
void AsOrdinaryUser(const QString& folder, const std::function<void()>& fn)
{
    if (::geteuid() != 0) {
        fn();
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        GTEST_SKIP() << "running as root and there is no user nobody to drop to";
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), uid, gid), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            std::fprintf(stderr, "cannot drop to nobody\n");
            ::_exit(2);
        }
        fn();
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the part run as nobody failed (see above)";
}

class DataLogFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};

TEST_F(DataLogFolder, WritesThroughAWritableFileInAReadOnlyFolder)
{
    const QString root = dir.path();
    AsOrdinaryUser(root, [root] {
        const QString folder = root + "/readonly";
        const QString path = folder + "/DataLog.txt";
        const QString elsewhere = root + "/kept";
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_TRUE(QDir().mkdir(elsewhere));
        Write(path, QByteArray());
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

        // An empty file: nothing to keep; whole saves and appended records go in.
        RecordListFile file;
        file.Rebuild("first");
        EXPECT_EQ(file.KeepPrevious(path, elsewhere), QString());
        EXPECT_EQ(SaveError(file, path), "");
        file.Append("second");
        EXPECT_EQ(SaveError(file, path), "");
        file.Rebuild("typed\nsecond");
        EXPECT_EQ(SaveError(file, path), "");
        EXPECT_EQ(Contents(path), QByteArray("typed\r\nsecond\r\n"));

        // The next run: the folder takes no copy, so it is kept elsewhere.
        RecordListFile nextRun;
        nextRun.Rebuild("third");
        const QString kept = nextRun.KeepPrevious(path, elsewhere);
        EXPECT_TRUE(kept.startsWith(elsewhere + "/DataLog-")) << kept.toStdString();
        EXPECT_EQ(Contents(kept), QByteArray("typed\r\nsecond\r\n"));
        EXPECT_EQ(SaveError(nextRun, path), "");
        EXPECT_EQ(Contents(path), QByteArray("third\r\n"));

        // With nowhere to keep it, the previous run's file stays as it is.
        RecordListFile thirdRun;
        thirdRun.Rebuild("fourth");
        const std::string error = SaveError(thirdRun, path);
        EXPECT_EQ(error.rfind("Cannot create file " + folder.toStdString() + "/DataLog-", 0), 0u)
            << error;
        EXPECT_EQ(Contents(path), QByteArray("third\r\n"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"DataLog.txt"});
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    });
}

TEST_F(DataLogFolder, AReadOnlyFileStaysAsItIs)
{
    // Marked read-only: left alone even by root, who could write it.
    const QString path = at("DataLog.txt");
    Write(path, "yesterday\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    RecordListFile file;
    file.Rebuild("today");
    EXPECT_EQ(SaveError(file, path), "Cannot create file " + path.toStdString());
    EXPECT_EQ(Contents(path), QByteArray("yesterday\r\n"));
    EXPECT_EQ(ModeOf(path), 0444u);
    EXPECT_FALSE(QFileInfo(path).isSymLink());

    // Writable for its group only, saved by its owner who may not write it.
    const QString root = dir.path();
    AsOrdinaryUser(root, [root] {
        const QString own = root + "/own.txt";
        Write(own, "mine\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0464), 0);
        RecordListFile file;
        file.Rebuild("today");
        EXPECT_EQ(SaveError(file, own), "Cannot create file " + own.toStdString());
        EXPECT_EQ(Contents(own), QByteArray("mine\r\n"));
        EXPECT_EQ(ModeOf(own), 0464u);
    });
}

TEST_F(DataLogFolder, ASymbolicLinkStaysALinkAndItsTargetGetsTheRecords)
{
    ASSERT_TRUE(QDir().mkdir(at("target")));
    const QString target = at("target/log.txt");
    Write(target, QByteArray());
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const passwd* nobody = ::getpwnam("nobody");
    const bool root = ::geteuid() == 0 && nobody;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), nobody->pw_uid, nobody->pw_gid),
                  0);
    }
    const QString link = at("DataLog.txt");
    ASSERT_TRUE(QFile::link("target/log.txt", link));

    RecordListFile file;
    file.Rebuild("first");
    EXPECT_EQ(SaveError(file, link), "");
    file.Append("second");
    EXPECT_EQ(SaveError(file, link), "");
    EXPECT_TRUE(file.LastSaveAppended());
    file.Rebuild("typed\nsecond"); // a whole rewrite
    EXPECT_EQ(SaveError(file, link), "");
    EXPECT_FALSE(file.LastSaveAppended());

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Contents(target), QByteArray("typed\r\nsecond\r\n"));
    EXPECT_EQ(ModeOf(target), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    }
    EXPECT_EQ(QDir(at("target")).entryList(QDir::Files), QStringList{"log.txt"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"DataLog.txt"});

    // A link whose target is not there yet: the target is made, the link stays.
    const QString dangling = at("Dangling.txt");
    ASSERT_TRUE(QFile::link("target/new.txt", dangling));
    RecordListFile other;
    other.Rebuild("one");
    EXPECT_EQ(SaveError(other, dangling), "");
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(Contents(at("target/new.txt")), QByteArray("one\r\n"));
}

TEST_F(DataLogFolder, ThePreviousRunsFileIsKeptUnderItsTime)
{
    const QString path = at("DataLog.txt");
    Write(path, "yesterday 1\r\nyesterday 2\r\n");
    const QDateTime yesterday(QDate(2024, 5, 5), QTime(17, 30, 0));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }

    RecordListFile run;
    run.Rebuild("today 1");
    const QString kept = run.KeepPrevious(path);
    EXPECT_EQ(kept, at("DataLog-20240505-173000.txt"));
    EXPECT_EQ(Contents(kept), QByteArray("yesterday 1\r\nyesterday 2\r\n"));
    EXPECT_EQ(QFileInfo(kept).lastModified(), yesterday);
    EXPECT_EQ(SaveError(run, path), "");
    EXPECT_EQ(Contents(path), QByteArray("today 1\r\n"));
    // Once per run.
    run.Append("today 2");
    EXPECT_EQ(run.KeepPrevious(path), QString());
    EXPECT_EQ(SaveError(run, path), "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // A save without the explicit call keeps it too; a name already taken
    // gets a number.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }
    RecordListFile nextRun;
    nextRun.Rebuild("tomorrow");
    EXPECT_EQ(SaveError(nextRun, path), "");
    EXPECT_EQ(Contents(at("DataLog-20240505-173000-2.txt")), QByteArray("today 1\r\ntoday 2\r\n"));
    EXPECT_EQ(Contents(path), QByteArray("tomorrow\r\n"));

    // No file, or an empty one: nothing to keep.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        const QString fresh = at(empty ? "empty/DataLog.txt" : "none/DataLog.txt");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(fresh).path()));
        if (empty)
            Write(fresh, QByteArray());
        RecordListFile file;
        file.Rebuild("x");
        EXPECT_EQ(file.KeepPrevious(fresh), QString());
        EXPECT_EQ(SaveError(file, fresh), "");
        EXPECT_EQ(QDir(QFileInfo(fresh).path()).entryList(QDir::Files), QStringList{"DataLog.txt"});
    }
}

// A save after appended records writes only their bytes: a byte changed in
// the file's earlier part, with the file's size and time put back, survives
// it. Any other change of the file, or of the list, brings a whole rewrite.
TEST_F(DataLogFolder, AppendedRecordsWriteOnlyTheirBytes)
{
    const QString path = at("DataLog.txt");
    RecordListFile file;
    file.Rebuild("first");
    ASSERT_EQ(SaveError(file, path), "");

    // Changes the first byte to 'F', putting the file's time back when asked.
    const auto tamper = [&](bool keepTime) {
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        const int fd = ::open(name.constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "F", 1, 0), 1);
        if (keepTime) {
            const timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);
    };
    // Time kept: the file looks as saved, so only the new bytes go in.
    tamper(true);
    file.Append("second");
    ASSERT_EQ(SaveError(file, path), "");
    EXPECT_TRUE(file.LastSaveAppended());
    EXPECT_EQ(Contents(path), QByteArray("First\r\nsecond\r\n"));

    // A file changed by someone else is rewritten whole.
    tamper(false);
    file.Append("third");
    ASSERT_EQ(SaveError(file, path), "");
    EXPECT_FALSE(file.LastSaveAppended());
    EXPECT_EQ(Contents(path), QByteArray("first\r\nsecond\r\nthird\r\n"));

    // A list changed elsewhere than at its end is encoded and written whole.
    file.Rebuild("first\nchanged\nthird");
    ASSERT_EQ(SaveError(file, path), "");
    EXPECT_FALSE(file.LastSaveAppended());
    EXPECT_EQ(Contents(path), QByteArray("first\r\nchanged\r\nthird\r\n"));

    // Appends after that match what a whole rewrite would leave, byte for byte.
    RecordListFile whole;
    QString text = "first\nchanged\nthird";
    for (const char* line : {"fourth", "fifth"}) {
        file.Append(line);
        ASSERT_EQ(SaveError(file, path), "");
        EXPECT_TRUE(file.LastSaveAppended());
        text += QStringLiteral("\n") + line;
    }
    whole.Rebuild(text);
    EXPECT_EQ(Contents(path), whole.Bytes());
}

// A save creates only its own temporary file and removes only that: files of
// the user's beside the log, or beside a symbolic link's target, stay.
TEST_F(DataLogFolder, ASaveTouchesNoFileOfTheUsers)
{
    struct Case {
        const char* path;   // the log as the program names it
        const char* target; // the file it is, through a link when they differ
    };
    for (const Case& c : {Case{"plain/DataLog.txt", "plain/DataLog.txt"},
                          Case{"linked/DataLog.txt", "elsewhere/DataLog.txt"}}) {
        SCOPED_TRACE(c.path);
        const QString path = at(c.path);
        const QString target = at(c.target);
        QStringList folders{QFileInfo(path).path()};
        if (target != path)
            folders << QFileInfo(target).path();
        for (const QString& folder : folders) {
            ASSERT_TRUE(QDir().mkpath(folder));
            Write(folder + "/DataLog.txt.tmp", "the user's own\r\n");
        }
        Write(target, QByteArray());
        if (target != path) {
            ASSERT_TRUE(QFile::link(target, path));
        }

        RecordListFile file;
        file.Rebuild("first");
        EXPECT_EQ(SaveError(file, path), "");
        file.Rebuild("typed\nfirst"); // a whole rewrite
        EXPECT_EQ(SaveError(file, path), "");
        EXPECT_FALSE(file.LastSaveAppended());

        EXPECT_EQ(Contents(target), QByteArray("typed\r\nfirst\r\n"));
        EXPECT_EQ(QFileInfo(path).isSymLink(), target != path);
        for (const QString& folder : folders) {
            EXPECT_EQ(Contents(folder + "/DataLog.txt.tmp"), QByteArray("the user's own\r\n"));
            EXPECT_EQ(Names(folder), "DataLog.txt DataLog.txt.tmp")
                << "nothing left behind in " << folder.toStdString();
        }
    }
}

// A log with a second name is written in place, so both names keep seeing
// the whole list, appended records and whole rewrites alike.
TEST_F(DataLogFolder, AHardLinkedLogKeepsAllItsNames)
{
    const QString path = at("DataLog.txt");
    const QString other = at("records.txt");
    Write(path, QByteArray());
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    RecordListFile file;
    file.Rebuild("first");
    EXPECT_EQ(SaveError(file, path), "");
    EXPECT_EQ(Contents(other), QByteArray("first\r\n"));
    file.Append("second");
    EXPECT_EQ(SaveError(file, path), "");
    EXPECT_TRUE(file.LastSaveAppended());
    EXPECT_EQ(Contents(other), QByteArray("first\r\nsecond\r\n"));
    file.Rebuild("typed\nsecond");
    EXPECT_EQ(SaveError(file, path), "");
    EXPECT_EQ(Contents(other), QByteArray("typed\r\nsecond\r\n"));

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(Names(dir.path()), "DataLog.txt records.txt");
}

// What a save writes is on disk before it counts: the new file is flushed
// before it is renamed over the log and the folder after; a log written in
// place is flushed; the previous run's copy is flushed before the log that it
// keeps is replaced.
TEST_F(DataLogFolder, ASaveIsFlushedToDisk)
{
    struct Case {
        const char* folder;
        QByteArray before; // the log's content before the save
        bool hardLinked;
    };
    for (const Case& c :
         {Case{"replaced", QByteArray(), false}, Case{"previous", "yesterday\r\n", false},
          Case{"linked", QByteArray(), true}}) {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(QDir().mkdir(at(c.folder)));
        const QString path = at(c.folder) + "/DataLog.txt";
        Write(path, c.before);
        if (c.hardLinked) {
            ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                             QFile::encodeName(path + ".other").constData()),
                      0);
        }
        const SyncTrace trace =
            TraceSyncs(QStringLiteral(TESSIVO_DATA_LOG_PROBE), {path, QStringLiteral("today")});
        if (!trace.Watched) {
            GTEST_SKIP() << trace.Why.toStdString();
        }
        EXPECT_EQ(trace.Output, "ok") << trace.Errors.toStdString();
        EXPECT_EQ(Contents(path), QByteArray("today\r\n"));
        const QString fault =
            c.hardLinked ? InPlaceFault(trace, path) : ReplacementFault(trace, path);
        EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
        if (!c.before.isEmpty()) {
            // The copy's flush comes before the rename onto the log.
            bool copyFlushed = false;
            for (const SyncEvent& e : trace.Events) {
                if (e.Kind == SyncEvent::Rename && e.To == path)
                    break;
                copyFlushed |= e.Kind == SyncEvent::Flush &&
                               QFileInfo(e.Path).fileName().startsWith("DataLog-") &&
                               Contents(e.Path) == c.before;
            }
            EXPECT_TRUE(copyFlushed) << "the previous run's copy was not flushed first";
        }
    }
}

TEST(RecordListFile, AppendedLinesEncodeAsTheWholeTextWould)
{
    // Starting texts as the user may leave the list, then two appended records.
    const QString record = QStringLiteral("[2024/5/6 09:05:07] 01号变送器  液位/压力数值=10.00");
    for (const QString& start : {QString(), QStringLiteral("a"), QStringLiteral("a\n"),
                                 QStringLiteral("\n"), QStringLiteral("a\n\nb")}) {
        SCOPED_TRACE(start.toStdString());
        RecordListFile kept;
        kept.Rebuild(start);
        QString text = start;
        for (int i = 0; i < 2; ++i) {
            kept.Append(record);
            // A text that ends with a line break takes the record into its empty last line.
            text = text.isEmpty() || text.endsWith('\n') ? text + record : text + '\n' + record;
        }
        RecordListFile whole;
        whole.Rebuild(text);
        EXPECT_EQ(kept.Bytes(), whole.Bytes());
    }
    RecordListFile file;
    file.Rebuild(QStringLiteral("串口\nb\n"));
    EXPECT_EQ(file.Bytes(), ToGbk(QStringLiteral("串口")) + "\r\nb\r\n");
    file.Rebuild(QString());
    EXPECT_EQ(file.Bytes(), QByteArray());
}

// Runs fn with writes limited to `limit` bytes per file (root is bound by it too).
std::string FailureWithFileSizeLimit(rlim_t limit, const std::function<void()>& fn)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    try {
        fn();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return error;
}

TEST(RecordListFile, EverySaveLeavesExactlyTheListInTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("DataLog.txt");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("a longer file of the previous run\r\n");
    old.close();

    RecordListFile file;
    file.Rebuild(QStringLiteral("first"));
    file.Save(path);
    EXPECT_EQ(Contents(path), QByteArray("first\r\n"));
    for (const char* line : {"second", "third"}) {
        file.Append(QString::fromLatin1(line));
        file.Save(path);
        EXPECT_EQ(Contents(path), file.Bytes());
    }
    EXPECT_EQ(Contents(path), QByteArray("first\r\nsecond\r\nthird\r\n"));

    // Someone else writes the file, longer than the list or at another time:
    // the next save still leaves exactly the list.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(200, 'x'));
    old.close();
    file.Append(QStringLiteral("fourth"));
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    old.write("X");
    old.close();
    std::filesystem::last_write_time(
        path.toStdString(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    file.Append(QStringLiteral("fifth"));
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
    // The previous run's file was kept beside it before the first save.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1], "DataLog.txt");
    EXPECT_TRUE(files[0].startsWith("DataLog-")) << files[0].toStdString();
    EXPECT_EQ(Contents(dir.filePath(files[0])),
              QByteArray("a longer file of the previous run\r\n"));

    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_THROW(file.Save(folder), std::runtime_error);
}

TEST(RecordListFile, AFailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("DataLog.txt");
    const std::string expected = "Cannot create file " + path.toStdString();
    RecordListFile file;
    file.Rebuild(QStringLiteral("first\nsecond"));
    file.Save(path);
    const QByteArray before = Contents(path);

    // An appended record that the size limit stops halfway: written in place,
    // the tail is cut back.
    file.Append(QString(8000, 'x'));
    EXPECT_EQ(FailureWithFileSizeLimit(4096, [&] { file.Save(path); }), expected);
    EXPECT_EQ(Contents(path), before);

    // The whole list written anew, stopped halfway: the old file stays.
    file.Rebuild(QString(100000, 'y'));
    EXPECT_EQ(FailureWithFileSizeLimit(4096, [&] { file.Save(path); }), expected);
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"DataLog.txt"})
        << "no temporary file left behind";

    // Once writes go through again, the next save leaves the whole list.
    file.Append(QStringLiteral("z"));
    file.Save(path);
    EXPECT_EQ(Contents(path), file.Bytes());
}

} // namespace
} // namespace tessivo
