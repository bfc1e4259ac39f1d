#pragma once
// Line settings of a terminal device through termios2 (TCGETS2/TCSETS2), so that
// any bit rate can be set exactly (BOTHER). The kernel's termios headers clash
// with glibc's <termios.h>, so they stay inside posix_termios2.cpp and this API
// uses plain types only. The flag and c_cc index values are the usual termios
// ones (glibc and the kernel agree on them).

#include <cstdint>

namespace commapi::posix {

// Number of control characters the kernel keeps (indexed by VMIN, VTIME, VSTART, ...).
inline constexpr int kLineCcCount = 19;

struct LineSettings {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0; // without the rate bits (CBAUD, CIBAUD)
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[kLineCcCount] = {};
    std::uint32_t rate = 0; // bits per second, the same in both directions
};

// Reads the device's settings; false with errno set when the device refuses.
bool GetLineSettings(int fd, LineSettings& s);

// Writes the settings in one call, at once. A rate with a standard Bxxx code is
// set through that code, any other through BOTHER with the exact value. The
// caller reads the settings back to see what the device took.
bool SetLineSettings(int fd, const LineSettings& s);

// True when the rate has a standard Bxxx code.
bool IsStandardRate(std::uint32_t rate);

} // namespace commapi::posix
