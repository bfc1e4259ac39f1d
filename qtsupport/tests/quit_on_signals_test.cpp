// A program ended by SIGTERM, SIGINT or SIGHUP ends as a window close does: its
// serial port is released, so a pty whose far side lives on (a simulator, a
// socat pair) is not left exclusive for the next normal open.

#include "testing/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Ended {
    bool exited = false; // by itself (not killed by the signal)
    int code = -1;
    bool exclusive = true; // TIOCEXCL still set on the pty afterwards
    bool reopened = false; // a normal open succeeded afterwards
};

// Runs the child on the pty, sends it sig once it is ready and looks at the pty
// after it has ended. Fails the test when the child never gets ready or never ends.
Ended RunAndSignal(const serial_testing::PtyPair& pty, int sig, bool withHandler,
                   const char* box = nullptr)
{
    Ended result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = pty.path, child = QUIT_ON_SIGNALS_CHILD, flag = "--without-handler";
    std::string boxFlag = box ? box : "";
    std::vector<char*> argv{child.data(), path.data()};
    if (!withHandler)
        argv.push_back(flag.data());
    if (box)
        argv.push_back(boxFlag.data());
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, child.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << child;
        return result;
    }
    pollfd p{out[0], POLLIN, 0};
    char buf[16] = {};
    const bool ready = poll(&p, 1, 10000) > 0 && read(out[0], buf, sizeof buf - 1) > 0 &&
                       std::string(buf).rfind("ready", 0) == 0;
    close(out[0]);
    EXPECT_TRUE(ready) << "the child did not get ready";
    kill(pid, ready ? sig : SIGKILL);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the child did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    result.reopened = fd >= 0;
    if (fd >= 0) {
        int excl = 1;
        // Root passes TIOCEXCL, so the flag itself is looked at as well.
        result.exclusive = ioctl(fd, TIOCGEXCL, &excl) != 0 || excl != 0;
        close(fd);
    }
    return result;
}

TEST(QuitOnSignals, TermIntAndHupReleaseThePortAsAWindowCloseDoes)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        serial_testing::PtyPair pty(true); // the far side lives on: the master stays open
        ASSERT_TRUE(pty.Ok());
        const Ended e = RunAndSignal(pty, sig, true);
        EXPECT_TRUE(e.exited) << "ended by the signal, not by itself";
        EXPECT_EQ(e.code, 0);
        EXPECT_TRUE(e.reopened);
        EXPECT_FALSE(e.exclusive) << "the port was left exclusive";
    }
}

TEST(QuitOnSignals, AModalBoxBeforeOrInTheMainLoopEndsAsWell)
{
    // A box that refuses to be closed, shown while the windows are built (the
    // main loop not started yet) or from the main loop: the signal still ends
    // the program, with the port released.
    for (const char* box : {"--box-before-loop", "--box-in-loop"}) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(box) + " " + strsignal(sig));
            serial_testing::PtyPair pty(true);
            ASSERT_TRUE(pty.Ok());
            const Ended e = RunAndSignal(pty, sig, true, box);
            EXPECT_TRUE(e.exited) << "ended by the signal, not by itself";
            EXPECT_EQ(e.code, 0);
            EXPECT_FALSE(e.exclusive) << "the port was left exclusive";
        }
    }
}

TEST(QuitOnSignals, WithoutItTheSignalLeavesThePortExclusive)
{
    // The fault the handler mends, shown on the same pty: the check above can fail.
    serial_testing::PtyPair pty(true);
    ASSERT_TRUE(pty.Ok());
    const Ended e = RunAndSignal(pty, SIGTERM, false);
    EXPECT_FALSE(e.exited);
    EXPECT_TRUE(e.exclusive);
}

} // namespace
