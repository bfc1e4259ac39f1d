// Kept apart: the kernel's termios2 header clashes with glibc's termios.h.
#include "testing/pty_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace serial_testing {

PtyLine ReadPtyLine(int masterFd)
{
    struct termios2 tio {};
    if (ioctl(masterFd, TCGETS2, &tio) != 0)
        throw std::runtime_error(std::string("TCGETS2: ") + std::strerror(errno));
    PtyLine line;
    line.speed = tio.c_ospeed;
    line.parOdd = (tio.c_cflag & PARODD) != 0;
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    return line;
}

} // namespace serial_testing
