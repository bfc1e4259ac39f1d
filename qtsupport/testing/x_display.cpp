#include "testing/x_display.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StartTimeoutMs = 10000;

// Starts argv[0] (looked up in PATH) with DISPLAY set when display is not
// empty; keepFd stays open in the child. Returns the child's id, or -1 with
// the exec's errno in error.
pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int keepFd,
            int& error)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error = errno;
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        setpgid(0, 0); // the test's terminal signals stay with the test
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        execvp(argv[0], argv.data());
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int e = 0;
    ssize_t n;
    do {
        n = read(report[0], &e, sizeof e); // EOF: the exec succeeded
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == sizeof e) {
        waitpid(pid, nullptr, 0);
        error = e;
        return -1;
    }
    error = 0;
    return pid;
}

// Reads up to a line break from fd, waiting at most timeoutMs in all.
bool ReadLine(int fd, std::string& line, int timeoutMs)
{
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        if (line.size() > 64)
            return false;
        line += c;
    }
}

void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

std::unique_ptr<TestXDisplay> TestXDisplay::Start(int width, int height, std::string& why)
{
    std::unique_ptr<TestXDisplay> display(new TestXDisplay);
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // -displayfd: the server picks a free display number and writes it there.
    int error = 0;
    display->serverPid_ = Spawn({"Xvfb", "-displayfd", std::to_string(numberPipe[1]), "-screen",
                                 "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
                                {}, numberPipe[1], error);
    close(numberPipe[1]);
    if (display->serverPid_ < 0) {
        close(numberPipe[0]);
        why = error == ENOENT ? "Xvfb is not installed (Debian package xvfb)"
                              : std::string("Xvfb: ") + std::strerror(error);
        return nullptr;
    }
    std::string number;
    const bool ok = ReadLine(numberPipe[0], number, StartTimeoutMs);
    close(numberPipe[0]);
    if (!ok || number.empty()) {
        why = "Xvfb did not report a display within 10 s";
        return nullptr; // the destructor stops the server
    }
    display->name_ = ":" + number;
    display->startWindowManager();
    return display;
}

void TestXDisplay::startWindowManager()
{
    char dir[] = "/tmp/x-display-XXXXXX";
    if (!mkdtemp(dir)) {
        noWmWhy_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    tempDir_ = dir;
    const std::string fifo = tempDir_ + "/ready";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        noWmWhy_ = std::string("mkfifo: ") + std::strerror(errno);
        return;
    }
    // Read and write, so that the fifo never reports a hang-up before the
    // window manager's start command has written to it.
    const int ready = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (ready < 0) {
        noWmWhy_ = std::string("fifo: ") + std::strerror(errno);
        return;
    }
    // openbox runs the start command once it manages the screen.
    int error = 0;
    wmPid_ = Spawn({"openbox", "--sm-disable", "--startup", "sh -c 'echo ready > " + fifo + "'"},
                   name_, -1, error);
    if (wmPid_ < 0) {
        close(ready);
        noWmWhy_ = error == ENOENT ? "openbox is not installed (Debian package openbox)"
                                   : std::string("openbox: ") + std::strerror(error);
        return;
    }
    std::string line;
    const bool started = ReadLine(ready, line, StartTimeoutMs);
    close(ready);
    if (!started) {
        Stop(wmPid_);
        noWmWhy_ = "openbox did not start within 10 s";
    }
}

TestXDisplay::~TestXDisplay()
{
    Stop(wmPid_);
    Stop(serverPid_);
    if (!tempDir_.empty()) {
        unlink((tempDir_ + "/ready").c_str());
        rmdir(tempDir_.c_str());
    }
}
