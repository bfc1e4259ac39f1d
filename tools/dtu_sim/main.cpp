// dtu-sim: serves a simulated DTU on a pseudo-terminal and/or TCP on 127.0.0.1
// until SIGINT or SIGTERM.

#include "dtu_sim/dtu_device.h"
#include "dtu_sim/dtu_frames.h"
#include "dtu_sim/dtu_simulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Turns the command line into DtuOptions plus a list of faults, starts one DtuSimulator with them,
// prints where it serves, and then blocks in sigwait until SIGINT or SIGTERM arrives. Options are
// read in order, so a later option overrides an earlier one, and a repeated --param for the same
// number keeps the last value. Faults and the clock are applied only after the simulator is
// constructed, because they are simulator methods rather than options. Usage errors exit with 2
// through fail(), a simulator that cannot start exits with 1, and a normal stop exits with 0.
const char kUsage[] = R"(usage: dtu-sim [options]
  --pty | --no-pty           serve a pseudo-terminal (on by default)
  --tcp                      serve TCP on 127.0.0.1
  --port N                   TCP port (default 8888; 0 = any free port)
  --login TEXT               the six-character maintenance login (default 123456)
  --prefix HEX               frame prefix expected after the length field
  --cmd NAME=WORD            command word of reset, setdefault, getversion, getstatus,
                             getparam or replyconfig (four hex digits)
  --mode-code TEXT           the 13-letter code of the work-mode command (default: any)
  --dtu-version TEXT         version text (default DTU-SIM V1.0)
  --signal N, --state N      signal value and DTU state (0-255)
  --clock TEXT               clock, "YYYY-MM-DD hh:mm:ss" (default: local time at start)
  --main-channel N           the channel of the main parameter list (default 2, as the
                             example file's "ExParamChannel"); the extended list is on 0
  --param NUM=HEX            main-list parameter NUM (hex) with a value given in hex
  --param-text NUM=TEXT      main-list parameter NUM (hex) with an ASCII value
  --ex-param NUM=HEX, --ex-param-text NUM=TEXT
                             the same for the extended list
  --generated-params N       add N parameters to the main list: 1000, 1001, ... (hex),
                             each with its index as four bytes (at most 8000)
  --fault WORD=KIND[:MS]     fault for a command word: silent, refuse, badchecksum, stray,
                             split (MS: pause between fragments), wronglength, late (MS: delay)
  --no-echo                  do not echo raw bytes
  --quiet                    no traffic log
)";

// Reports a usage error by writing the message and then the whole usage text to stderr, and exits
// with status 2. That status keeps usage errors apart from a simulator that fails to start, which
// main ends with status 1.
[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "dtu-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

// Accepts text only if all of it parses in base and the result is at most max. std::stoul stops at
// the first character it cannot use, so comparing used with the length rejects trailing text such
// as "12x". When stoul throws (no digits, or out of range), used is set to 0 so the same check
// fails. For example, number("300", 10, 255, "signal") reads all three characters but fails
// because 300 > 255.
unsigned long number(const std::string& text, int base, unsigned long max, const std::string& what)
{
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, base);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || v > max)
        fail("bad " + what + ": " + text);
    return v;
}

// A command word of at most four hex digits: "E023" gives 0xE023, and anything above FFFF is
// refused by number().
std::uint16_t word(const std::string& text)
{
    return static_cast<std::uint16_t>(number(text, 16, 0xFFFF, "word"));
}

// Cuts text at the first separator only, so "0030=a=b" given to --param-text stores the value
// "a=b". Text without the separator is a usage error.
std::pair<std::string, std::string> split(const std::string& text, char at, const std::string& what)
{
    const auto pos = text.find(at);
    if (pos == std::string::npos)
        fail("expected " + what + ": " + text);
    return {text.substr(0, pos), text.substr(pos + 1)};
}

struct FaultArg {
    std::uint16_t command;
    sim::DtuFault fault;
    std::chrono::milliseconds delay;
};

// The delay is split off first, in decimal milliseconds up to 600000, and kind is cut back to the
// bare name before matching. So "7031=late:300" yields word 0x7031, Late and 300 ms. A delay may
// follow any kind and is passed on as given, and "none" is accepted as DtuFault::None.
FaultArg parseFault(const std::string& text)
{
    auto [command, kind] = split(text, '=', "WORD=KIND");
    std::chrono::milliseconds delay(0);
    if (const auto colon = kind.find(':'); colon != std::string::npos) {
        delay = std::chrono::milliseconds(number(kind.substr(colon + 1), 10, 600000, "delay"));
        kind.resize(colon);
    }
    static const std::pair<const char*, sim::DtuFault> kinds[] = {
        {"none", sim::DtuFault::None},
        {"silent", sim::DtuFault::Silent},
        {"refuse", sim::DtuFault::Refuse},
        {"badchecksum", sim::DtuFault::BadChecksum},
        {"stray", sim::DtuFault::StrayBytes},
        {"split", sim::DtuFault::Split},
        {"wronglength", sim::DtuFault::WrongLength},
        {"late", sim::DtuFault::Late},
    };
    for (const auto& [name, fault] : kinds) {
        if (kind == name)
            return {word(command), fault, delay};
    }
    fail("unknown fault: " + kind);
}

} // namespace

int main(int argc, char** argv)
{
    sim::DtuOptions options;
    std::vector<FaultArg> faults;
    std::string clock;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as this option's value and advances i past it, so the loop
        // never treats the value as an option. A value-taking option that ends argv is a usage
        // error.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--pty") {
            options.pty = true;
        } else if (arg == "--no-pty") {
            options.pty = false;
        } else if (arg == "--tcp") {
            options.tcp = true;
        } else if (arg == "--port") {
            options.tcpPort = static_cast<std::uint16_t>(number(value(), 10, 65535, "port"));
        } else if (arg == "--login") {
            options.login = value();
        } else if (arg == "--prefix") {
            options.prefixHex = value();
        } else if (arg == "--cmd") {
            const auto [name, w] = split(value(), '=', "NAME=WORD");
            // Maps a script name to the DtuOptions field it overrides. An unknown name leaves
            // nullptr and fails before the word itself is parsed.
            std::uint16_t* target = name == "reset"         ? &options.cmdReset
                                    : name == "setdefault"  ? &options.cmdSetDefault
                                    : name == "getversion"  ? &options.cmdGetVersion
                                    : name == "getstatus"   ? &options.cmdGetStatus
                                    : name == "getparam"    ? &options.cmdGetParam
                                    : name == "replyconfig" ? &options.cmdReplyConfig
                                                            : nullptr;
            if (target == nullptr)
                fail("unknown command name: " + name);
            *target = word(w);
        } else if (arg == "--mode-code") {
            options.modeCode = value();
        } else if (arg == "--dtu-version") {
            options.version = value();
        } else if (arg == "--signal") {
            options.signal = static_cast<std::uint8_t>(number(value(), 10, 255, "signal"));
        } else if (arg == "--state") {
            options.state = static_cast<std::uint8_t>(number(value(), 10, 255, "state"));
        } else if (arg == "--clock") {
            // The text is validated here so that a bad one fails as a usage error, but it is
            // applied only once the simulator exists.
            clock = value();
            if (!sim::validClockText(clock))
                fail("bad clock text: " + clock);
        } else if (arg == "--main-channel") {
            options.mainChannel = static_cast<std::uint8_t>(number(value(), 10, 255, "channel"));
        } else if (arg == "--param" || arg == "--param-text" || arg == "--ex-param" ||
                   arg == "--ex-param-text") {
            const auto [num, v] = split(value(), '=', "NUM=VALUE");
            // The --ex- forms fill the extended list and the others the main list. The -text forms
            // store the ASCII bytes as typed, while the others decode hex; hex errors arrive as
            // std::invalid_argument and become usage errors.
            auto& table = arg.starts_with("--ex-") ? options.exParams : options.params;
            try {
                table[word(num)] =
                    arg.ends_with("-text") ? sim::Bytes(v.begin(), v.end()) : sim::hexToBytes(v);
            } catch (const std::invalid_argument& e) {
                fail(e.what());
            }
        } else if (arg == "--generated-params") {
            options.generatedParams =
                number(value(), 10, sim::kMaxGeneratedParams, "number of generated parameters");
        } else if (arg == "--fault") {
            faults.push_back(parseFault(value()));
        } else if (arg == "--no-echo") {
            options.echoRaw = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            fail("unknown option: " + arg);
        }
    }
    if (!options.pty && !options.tcp)
        fail("nothing to serve: give --pty or --tcp");
    if (!quiet) {
        // Each line is flushed at once, because stdout into a pipe is fully buffered and a reader
        // would otherwise see lines late.
        options.log = [](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        };
    }

    // Blocked before the serving thread starts, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The simulator lives for this block: it is built, configured and announced, then sigwait
    // blocks until a stop signal is pending. Leaving the block destroys the simulator, which stops
    // and joins its serving thread before main returns 0.
    try {
        sim::DtuSimulator dtu(options);
        for (const FaultArg& f : faults)
            dtu.setFault(f.command, f.fault, f.delay);
        if (!clock.empty())
            dtu.setClock(clock);
        if (options.pty)
            std::printf("pty: %s\n", dtu.ptyPath().c_str());
        if (options.tcp)
            std::printf("tcp: 127.0.0.1:%u\n", static_cast<unsigned>(dtu.tcpPort()));
        // The flush makes the pty path and port reach a reader through a pipe as soon as serving
        // starts; the program test waits for the tcp line to learn the port.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& e) {
        // Construction failures end here with status 1, for example a port already bound, a login
        // that is not six bytes, or a prefix that is not hex.
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
