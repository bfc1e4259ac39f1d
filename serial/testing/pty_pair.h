#pragma once
// A pseudo-terminal pair for device tests and benchmarks: the component opens
// the slave by its path, the test plays the far side on the master. Both sides
// are raw.

#include "testing/pty_line.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>

namespace serial_testing {

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string path;

    // closeSlave: close the test's slave descriptor at once (the code under
    // test opens the slave by its path).
    explicit PtyPair(bool closeSlave = false);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master >= 0; }
    void CloseMaster();
    void CloseSlave();

    // Writes all bytes to the master (a test failure when they do not fit).
    void Write(const std::string& bytes) const;
    // Reads from the master until `count` bytes came or the time-out passed.
    std::string Read(std::size_t count, int timeoutMs = 2000) const;

    // The line settings as the far side sees them.
    termios FarSide() const;
    // Speed, odd parity and stop bits through termios2; throws std::runtime_error.
    PtyLine FarSideLine() const { return ReadPtyLine(master); }
};

} // namespace serial_testing
