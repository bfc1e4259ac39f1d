// orvane-access-code, run as a user runs it: the code on standard input (a
// pipe, or a pseudo-terminal whose echo must stay off), its form checked, its
// hash written to the settings file of a temporary config folder.

#include "core/access_codes.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Google Test takes its own flags out of argv first; the QCoreApplication then lives for the whole
// run.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

struct CommandRun {
    // Stays -1 unless set, and is kept at -1 when the command did not exit normally.
    int exitCode = -1;
    QByteArray out, err;
};

class AccessCodeCommand : public ::testing::Test {
protected:
    // Every test gets a new, empty temporary folder; if it could not be made, the test stops here.
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    // HOME and XDG_CONFIG_HOME both point at the temporary folder, so the command's settings file
    // lands there and not in the user's config.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), config.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        return env;
    }
    // The file that the command is expected to write under that folder.
    QString iniPath() const { return config.filePath(QStringLiteral("FieldTools/Orvane.ini")); }
    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Gives an empty result when the level has no stored hash.
    QByteArray storedHash(int level) const
    {
        QSettings s(iniPath(), QSettings::IniFormat);
        return s.value(QStringLiteral("Maintenance/AccessCode%1Hash").arg(level))
            .toString()
            .toLatin1();
    }

    CommandRun run(const QStringList& args, const QByteArray& input)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(ORVANE_ACCESS_CODE), args);
        EXPECT_TRUE(p.waitForStarted(5000));
        p.write(input);
        // Closing the write channel gives the command end of input, so a code without a line end
        // still arrives.
        p.closeWriteChannel();
        // A timeout is recorded as a failure, but the run's output is still returned.
        EXPECT_TRUE(p.waitForFinished(30000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput(), p.readAllStandardError()};
    }

    QTemporaryDir config;
};

// Level 1 takes five letters and level 2 takes ten; each hash is checked against the right code, a
// change of letter case, and the other level's code.
TEST_F(AccessCodeCommand, WritesTheHashOfEachLevelAndNeverTheCode)
{
    const CommandRun one = run({QStringLiteral("1")}, "abcDE\n");
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    // Windows line end, and no line end at the end of input, are taken as well.
    const CommandRun two = run({QStringLiteral("2")}, "QwertYuiop");
    ASSERT_EQ(two.exitCode, 0) << two.err.toStdString();

    const QByteArray hash1 = storedHash(1), hash2 = storedHash(2);
    EXPECT_TRUE(orvane::VerifyAccessCode(hash1, "abcDE"));
    EXPECT_FALSE(orvane::VerifyAccessCode(hash1, "abcde"));
    EXPECT_TRUE(orvane::VerifyAccessCode(hash2, "QwertYuiop"));
    EXPECT_FALSE(orvane::VerifyAccessCode(hash2, "abcDE"));

    const QByteArray ini = iniBytes();
    EXPECT_TRUE(ini.contains("[Maintenance]"));
    // Neither group nor others may read the file.
    EXPECT_EQ(QFile::permissions(iniPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // Neither the file nor the output of either run holds a code in plain form.
    for (const QByteArray& code : {QByteArray("abcDE"), QByteArray("QwertYuiop")}) {
        EXPECT_FALSE(ini.contains(code));
        for (const CommandRun& r : {one, two})
            EXPECT_FALSE(r.out.contains(code) || r.err.contains(code));
    }

    // Setting a level again replaces its hash; the other level keeps its own.
    ASSERT_EQ(run({QStringLiteral("1")}, "XyzAB\r\n").exitCode, 0);
    EXPECT_TRUE(orvane::VerifyAccessCode(storedHash(1), "XyzAB"));
    EXPECT_FALSE(orvane::VerifyAccessCode(storedHash(1), "abcDE"));
    EXPECT_EQ(storedHash(2), hash2);
}

TEST_F(AccessCodeCommand, RefusesCodesOfTheWrongFormAndWritesNothing)
{
    struct Case {
        const char* level;
        QByteArray input;
    };
    // Level 1 refuses four or six letters, any blank, a digit, an empty line and no input at all;
    // level 2 refuses five or eleven letters, a blank, and bytes outside ASCII; the last row is
    // 5000 letters.
    const Case cases[] = {
        {"1", "abcd\n"},
        {"1", "abcdef\n"},
        {"1", " abcd\n"},
        {"1", "abcDE \n"},
        {"1", "ab DE\n"},
        {"1", "abcD1\n"},
        {"1", "\n"},
        {"1", ""},
        {"2", "abcDE\n"},
        {"2", "QwertYuiopA\n"},
        {"2", "Qwert uiop\n"},
        {"2", "Qwert\xC3\xA9uio\n"},
        {"1", QByteArray(5000, 'a') + '\n'},
    };
    for (const Case& c : cases) {
        const CommandRun r = run({QString::fromLatin1(c.level)}, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.level << " \"" << c.input.left(40).toStdString() << '"';
        EXPECT_TRUE(r.err.contains("refused")) << r.err.toStdString();
    }
    // Refused codes leave no settings file behind.
    EXPECT_FALSE(QFile::exists(iniPath())) << iniBytes().toStdString();

    // Usage errors.
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("3")},
                                    QStringList{QStringLiteral("1"), QStringLiteral("2")}})
        EXPECT_EQ(run(args, "abcDE\n").exitCode, 2) << args.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(iniPath()));
}

// On a terminal the code is read with the echo off, and the echo is back on
// afterwards.
TEST_F(AccessCodeCommand, TerminalEchoStaysOff)
{
    // O_NOCTTY on both ends keeps the pseudo-terminal from becoming the test's controlling
    // terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // Held open so that the terminal's settings outlive the child.
    const int slaveFd = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slaveFd, 0);

    QProcess p;
    p.setProcessEnvironment(environment());
    // The child reads from the terminal's slave end, so its standard input is a terminal.
    p.setStandardInputFile(slave);
    // waitForReadyRead below then waits on standard error, where the prompt comes.
    p.setReadChannel(QProcess::StandardError);
    p.start(QStringLiteral(ORVANE_ACCESS_CODE), {QStringLiteral("1")});
    ASSERT_TRUE(p.waitForStarted(5000));
    // The prompt comes once the echo is off.
    QByteArray err;
    while (!err.contains("letters): ") && p.waitForReadyRead(10000))
        err += p.readAllStandardError();
    ASSERT_TRUE(err.contains("letters): ")) << err.toStdString();
    termios during{};
    ASSERT_EQ(tcgetattr(slaveFd, &during), 0);
    // While the command waits for input, ECHO is cleared on the terminal.
    EXPECT_EQ(during.c_lflag & ECHO, 0u);

    // Typed on the master end, as a user would type it.
    ASSERT_EQ(::write(master, "abcDE\n", 6), 6);
    ASSERT_TRUE(p.waitForFinished(30000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();

    // What the terminal showed: at most the line end, never the code.
    QByteArray shown;
    char buffer[256];
    pollfd pfd{master, POLLIN, 0};
    // Drains what the terminal wrote back, until 200 ms pass with nothing to read.
    while (::poll(&pfd, 1, 200) > 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, n);
    }
    EXPECT_FALSE(shown.contains("abcDE")) << shown.toStdString();
    EXPECT_FALSE(err.contains("abcDE"));
    termios after{};
    ASSERT_EQ(tcgetattr(slaveFd, &after), 0);
    // ECHO is set again after the command ends.
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_TRUE(orvane::VerifyAccessCode(storedHash(1), "abcDE"));

    ::close(slaveFd);
    ::close(master);
}

} // namespace
