#pragma once
// A pseudo-terminal pair for device tests and benchmarks: the component opens
// the slave by its path, the test plays the far side on the master. Both sides
// are raw; the master may be made non-blocking, so that a write into a full
// pty gives up at its time-out.

#include "testing/pty_line.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serial_testing {

struct PtyPair {
    using Bytes = std::vector<std::uint8_t>;
    enum class Master { Blocking, NonBlocking };

    int master = -1;
    int slave = -1;
    std::string path;

    // closeSlave: close the test's slave descriptor at once (the code under
    // test opens the slave by its path).
    explicit PtyPair(bool closeSlave = false, Master mode = Master::Blocking);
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

    // Writes all bytes to the master, waiting for room; false when an error
    // comes or (on a non-blocking master) the time-out passes first.
    bool WriteBytes(const Bytes& bytes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;
    bool WriteBytes(std::string_view bytes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;
    // Reads from the master until `count` bytes came or the time-out passed.
    Bytes ReadBytes(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // The line settings as the far side sees them.
    termios FarSide() const;
    // Speed, odd parity and stop bits through termios2; throws std::runtime_error.
    PtyLine FarSideLine() const { return ReadPtyLine(master); }
};

} // namespace serial_testing
