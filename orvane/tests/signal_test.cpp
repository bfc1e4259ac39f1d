// The program itself, started offscreen in an empty folder: without "script.js"
// it shows its error box while the main window is being built, before the main
// loop runs. SIGTERM or SIGINT at that moment still ends it, as a window close
// does, with status 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The kernel function the process's main thread sleeps in; empty once it has ended.
std::string WaitChannel(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True once the main thread has slept in poll, an event loop waiting, for a
// few samples in a row: the only loop before the main one is the error box's.
bool WaitsInAnEventLoop(pid_t pid, std::chrono::seconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    int inARow = 0;
    while (std::chrono::steady_clock::now() < end) {
        inARow = WaitChannel(pid).find("poll") != std::string::npos ? inARow + 1 : 0;
        if (inARow >= 5)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Outcome {
    bool ended = false;
    bool exited = false; // by itself, not killed by the signal
    int code = -1;
};

Outcome StartAndSignal(int sig)
{
    Outcome outcome;
    char dirTemplate[] = "/tmp/orvane-signal-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) {
        ADD_FAILURE() << "mkdtemp";
        return outcome;
    }
    EXPECT_TRUE(fs::is_empty(dir));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir);
    std::string program = ORVANE_BINARY;
    char* argv[] = {program.data(), nullptr};
    // Its settings file in the empty folder too, never the user's.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", std::string("HOME=") + dir,
                                    std::string("XDG_CONFIG_HOME=") + dir,
                                    std::string("XDG_RUNTIME_DIR=") + dir};
    if (const char* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        fs::remove_all(dir);
        return outcome;
    }
    // A descriptor that becomes readable when the process ends: the end is
    // waited for in poll.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(pidfd, 0);

    EXPECT_TRUE(WaitsInAnEventLoop(pid, std::chrono::seconds(20))) << "the error box never came up";
    kill(pid, sig);
    pollfd p{pidfd, POLLIN, 0};
    outcome.ended = pidfd >= 0 && poll(&p, 1, 5000) > 0;
    if (!outcome.ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    if (pidfd >= 0)
        close(pidfd);
    fs::remove_all(dir);
    return outcome;
}

TEST(OrvaneSignals, TermAndIntEndItWhileTheStartUpErrorBoxIsUp)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const Outcome o = StartAndSignal(sig);
        EXPECT_TRUE(o.ended) << "still running 5 s after the signal";
        EXPECT_TRUE(o.exited) << "killed, not ended by itself";
        EXPECT_EQ(o.code, 0);
    }
}

} // namespace
