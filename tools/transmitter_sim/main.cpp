// transmitter-sim: a Modbus RTU transmitter on a pseudo-terminal, for trying the transmitter test
// program without hardware. Prints the terminal's path on one line and serves until SIGINT or
// SIGTERM.

#include "transmitter_sim/command_line.h"
#include "transmitter_sim/transmitter_simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    sim::CommandLine commandLine;
    try {
        commandLine = sim::parseCommandLine({argv + 1, argv + argc});
    } catch (const std::invalid_argument& e) {
        std::cerr << "transmitter-sim: " << e.what() << "\n\n" << sim::usageText();
        return 2;
    }
    if (commandLine.help) {
        std::cout << sim::usageText();
        return 0;
    }

    // Blocked before the serving thread starts, so that every thread leaves them to the signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("transmitter-sim: signalfd");
        return 1;
    }

    try {
        sim::TransmitterSimulator transmitter(commandLine.options);
        std::cout << transmitter.path() << std::endl;

        signalfd_siginfo info{};
        while (read(signals, &info, sizeof info) < 0 && errno == EINTR) {
        }
        std::cerr << "transmitter-sim: " << transmitter.requests().size() << " requests, "
                  << transmitter.repliesSent() << " replies\n";
    } catch (const std::exception& e) {
        std::cerr << "transmitter-sim: " << e.what() << "\n";
        close(signals);
        return 1;
    }
    close(signals);
    return 0;
}
