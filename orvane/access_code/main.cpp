// orvane-access-code LEVEL: sets the service access code of level 1 (5
// letters) or level 2 (10 letters). The code is read from standard input, a
// terminal's echo switched off while it is typed; its form is checked and its
// salted hash written to Orvane's settings file. The code is never printed.

#include "core/access_codes.h"
#include "core/settings.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings while the echo is off, put back on every way out.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void RestoreEcho()
{
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoOff = 0;
    }
}

void RestoreEchoAndExit(int signal)
{
    RestoreEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Reads one line (without its line end) of at most maxBytes bytes; false at
// end of input before any byte, or when the line is longer.
bool ReadLine(QByteArray& line, qsizetype maxBytes)
{
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line.isEmpty();
        if (c == '\n')
            break;
        if (line.size() >= maxBytes) {
            // Drain the rest of the line so that nothing of it reaches the shell.
            while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
            }
            return false;
        }
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

int Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: orvane-access-code LEVEL\n"
                 "Sets Orvane's service access code of LEVEL 1 (5 letters) or 2 (10 letters).\n"
                 "The code is read from standard input (not echoed on a terminal); letters\n"
                 "A-Z and a-z, the case as typed. Its salted hash goes to the [Maintenance]\n"
                 "section of %s.\n",
                 orvane::settings::FilePath().toLocal8Bit().constData());
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Usage(stdout);
    if (argc != 2 || (std::strcmp(argv[1], "1") != 0 && std::strcmp(argv[1], "2") != 0))
        return Usage(stderr);
    const int level = argv[1][0] - '0';
    const int length = orvane::AccessCodeLength(level);

    const bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
            termios quiet = savedTerminal;
            quiet.c_lflag &= tcflag_t(~ECHO);
            quiet.c_lflag |= ECHONL;
            std::signal(SIGINT, RestoreEchoAndExit);
            std::signal(SIGTERM, RestoreEchoAndExit);
            std::signal(SIGHUP, RestoreEchoAndExit);
            std::signal(SIGQUIT, RestoreEchoAndExit);
            echoOff = 1;
            if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
                echoOff = 0;
        }
        if (!echoOff) {
            std::fprintf(stderr, "orvane-access-code: cannot switch the terminal's echo off\n");
            return 1;
        }
        // The prompt comes once the echo is off: what is typed after it is not shown.
        std::fprintf(stderr, "Access code of level %d (%d letters): ", level, length);
        std::fflush(stderr);
    }
    QByteArray code;
    const bool read = ReadLine(code, 64);
    RestoreEcho();

    int result = 0;
    if (!read || !orvane::AccessCodeFormOk(level, code)) {
        std::fprintf(stderr,
                     "orvane-access-code: refused: the code of level %d is exactly %d letters "
                     "A-Z or a-z, nothing else; nothing was written\n",
                     level, length);
        result = 1;
    } else {
        const QByteArray hash = orvane::HashAccessCode(code);
        if (hash.isEmpty() || !orvane::settings::StoreAccessCodeHash(level, hash)) {
            std::fprintf(stderr, "orvane-access-code: cannot write %s\n",
                         orvane::settings::FilePath().toLocal8Bit().constData());
            result = 1;
        } else {
            std::fprintf(stderr, "orvane-access-code: access code of level %d set in %s\n", level,
                         orvane::settings::FilePath().toLocal8Bit().constData());
        }
    }
    code.fill('\0');
    return result;
}
