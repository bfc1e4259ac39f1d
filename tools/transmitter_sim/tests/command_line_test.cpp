// The transmitter-sim program: its options, and the program itself on its printed path.

#include "transmitter_sim/command_line.h"
#include "transmitter_sim/testing/sim_client.h"

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>

// Handed to posix_spawn so the program runs with the test's own environment.
extern char** environ;

using namespace std::chrono_literals;

TEST(TransmitterSimCommandLineTest, ReadsEveryOption)
{
    // An empty argument list yields the defaults: only address 1, header and silent off.
    const sim::CommandLine defaults = sim::parseCommandLine({});
    EXPECT_EQ(defaults.options.addresses, std::vector<int>{1});
    EXPECT_FALSE(defaults.options.header);
    EXPECT_FALSE(defaults.options.silent);
    EXPECT_FALSE(defaults.help);

    // The cloud id is 16 hex digits in either case, read as 8 bytes; the address list is
    // comma-separated and may include 0.
    const sim::CommandLine all = sim::parseCommandLine(
        {"--value", "12.5", "--battery", "361", "--csq", "17", "--alarm", "3", "--cloud",
         "0a0B0c0D0e0F1011", "--address", "1,2,0", "--header", "--silent"});
    const sim::TransmitterRegisters& r = all.options.registers;
    EXPECT_EQ(r.value, 12.5f);
    EXPECT_EQ(r.batteryCentivolts, 361);
    EXPECT_EQ(r.csq, 17);
    EXPECT_EQ(r.alarmFlags, 3);
    EXPECT_EQ(r.cloudId,
              (std::array<std::uint8_t, 8>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}));
    EXPECT_EQ(all.options.addresses, (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(all.options.header);
    EXPECT_TRUE(all.options.silent);

    // Values may also follow '='; -h sets help without stopping the other options from being read.
    const sim::CommandLine joined = sim::parseCommandLine({"--value=-0.5", "--address=247", "-h"});
    EXPECT_EQ(joined.options.registers.value, -0.5f);
    EXPECT_EQ(joined.options.addresses, std::vector<int>{247});
    EXPECT_TRUE(joined.help);
}

TEST(TransmitterSimCommandLineTest, RejectsBadOptions)
{
    // Each case fails differently: non-numeric or trailing text, a missing or empty value, out of
    // range (65536, -1, 248), a short or non-hex cloud id, an empty list element, a value on a
    // flag, an unknown option and a bare argument.
    const std::vector<std::vector<std::string>> cases = {
        {"--value", "ten"},    {"--value", "1.5x"},
        {"--value"},           {"--battery", "65536"},
        {"--csq", "-1"},       {"--alarm", ""},
        {"--cloud", "0102"},   {"--cloud", "01020304050607zz"},
        {"--address", "1,,2"}, {"--address", "248"},
        {"--address", "1,"},   {"--header=yes"},
        {"--bogus"},           {"12"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_THROW(sim::parseCommandLine(args), std::invalid_argument);
    }
}

namespace {

// The program run with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args)
    {
        // argv points into the strings of args, which stay alive until posix_spawn has returned.
        args.insert(args.begin(), TRANSMITTER_SIM_EXE);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // Both ends are close-on-exec; the dup2 onto standard output in the child gives a
        // descriptor without that flag, so the child keeps only its stdout.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, a read sees end of output once the child exits.
        out_ = out[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
            pid_ = -1;
            return;
        }
        // A pidfd can be polled with a time-out, which exitStatus needs and waitpid alone does not
        // give.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Program()
    {
        // A child not yet reaped is killed and reaped here so no process outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }

    // The first line of its output, without the line end; empty at end of output or time-out.
    std::string firstLine(std::chrono::milliseconds timeout)
    {
        // Reads one byte at a time so nothing past the line is taken from the pipe; one deadline
        // covers the whole line.
        std::string line;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char c;
            if (::read(out_, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Its exit status, or -1 when it has not ended within the time-out.
    int exitStatus(std::chrono::milliseconds timeout)
    {
        // The pidfd becomes readable when the child ends; without a pidfd there is nothing to wait
        // on and -1 is returned.
        pollfd p{pidfd_, POLLIN, 0};
        if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        // Cleared so the destructor does not signal or wait for a child that is already reaped.
        pid_ = -1;
        // Death by a signal is reported as 128 plus the signal number.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void terminate() const { ::kill(pid_, SIGTERM); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
};

} // namespace

TEST(TransmitterSimCommandLineTest, ServesOnThePrintedPathUntilTerminated)
{
    // Two listed addresses with header mode on; the request below goes to address 7.
    Program program({"--value", "12.5", "--battery", "361", "--csq", "17", "--alarm", "2",
                     "--cloud", "0A0B0C0D0E0F1011", "--address", "3,7", "--header"});
    const std::string path = program.firstLine(5s);
    ASSERT_FALSE(path.empty());
    {
        SimClient client(path);
        ASSERT_TRUE(client.ok());
        // 12.5f has bits 0x41480000, battery 361 is 0x0169, csq 17 is 0x0011 and alarm 2 is
        // 0x0002, followed by the eight cloud-id bytes.
        const Bytes words = {0x41, 0x48, 0x00, 0x00, 0x01, 0x69, 0x00, 0x11, 0x00,
                             0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
        // 34 bytes: an 11-byte header, then address, function and byte count 0x12, 18 data bytes
        // and the CRC.
        const Bytes reply = client.exchange(withCrc({0x07, 0x03, 0x00, 0x16, 0x00, 0x09}), 34);
        // The header's length field is the 23-byte Modbus reply, and the sequence starts at 0.
        EXPECT_EQ(hex(reply), hex(concat({radioHeader(0x07, 17, 0, 23),
                                          withCrc(concat({{0x07, 0x03, 0x12}, words}))})));
    }
    // The client has closed the port by now; SIGTERM makes the program read its signalfd, report
    // its counts and return 0.
    program.terminate();
    EXPECT_EQ(program.exitStatus(3s), 0);
}

TEST(TransmitterSimCommandLineTest, BadOptionEndsWithoutAPath)
{
    // 248 is above the highest slave address, so option parsing fails before any terminal is made.
    Program program({"--address", "248"});
    // The line is empty because standard output ends when the program exits with status 2 without
    // printing a path.
    EXPECT_EQ(program.firstLine(5s), "");
    EXPECT_EQ(program.exitStatus(3s), 2);
}
