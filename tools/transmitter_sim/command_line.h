#pragma once
// Command-line options of the transmitter-sim program.

#include "transmitter_sim/transmitter_simulator.h"

#include <string>
#include <vector>

namespace sim {

struct CommandLine {
    TransmitterOptions options;
    bool help = false;
};

// Reads the arguments after the program name; throws std::invalid_argument naming the bad one.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

} // namespace sim
