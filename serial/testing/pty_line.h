#pragma once
// The line settings of a pseudo-terminal as its master side sees them. Kept
// free of termios.h: the kernel's termios2 header that reads them clashes with it.

namespace serial_testing {

struct PtyLine {
    unsigned speed = 0; // the output rate in baud (custom rates included)
    bool parOdd = false;
    bool twoStopBits = false;
};

// Reads the settings through the master descriptor (termios2, so custom rates
// read back exactly). Throws std::runtime_error on failure.
PtyLine ReadPtyLine(int masterFd);

} // namespace serial_testing
