/*
 * Reads and writes a port's line settings through the Linux termios2 ioctls, which carry the rate
 * as a number beside the flags. GetLineSettings strips the rate bits from the control flags and
 * takes the rate from c_ospeed. SetLineSettings puts back the rate's B code, or BOTHER for a rate
 * the table lacks, and sets both speed fields to the rate.
 */
#include "os/posix_termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace commapi::posix {

namespace {

// The control characters are copied with memcpy in both directions, so the two arrays must be the
// same size.
static_assert(NCCS == kLineCcCount, "the kernel's control character count changed");

struct RateCode {
    std::uint32_t rate;
    tcflag_t code;
};

constexpr RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A linear scan. For example, 250000 is not in the table and yields nullptr.
const RateCode* FindRate(std::uint32_t rate)
{
    for (const RateCode& r : kRates)
        if (r.rate == rate)
            return &r;
    return nullptr;
}

// A call interrupted by a signal is retried. Any other failure returns -1 with errno left set for
// the caller.
int Ioctl(int fd, unsigned long request, termios2* t)
{
    int rc;
    do {
        rc = ioctl(fd, request, t);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

bool IsStandardRate(std::uint32_t rate)
{
    return FindRate(rate) != nullptr;
}

bool GetLineSettings(int fd, LineSettings& s)
{
    termios2 t{};
    if (Ioctl(fd, TCGETS2, &t) < 0)
        return false;
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    // Without the rate bits, the control flags hold only the format, which is what SetCommState
    // compares.
    s.cflag = t.c_cflag & ~(CBAUD | CIBAUD);
    s.lflag = t.c_lflag;
    s.line = t.c_line;
    std::memcpy(s.cc, t.c_cc, sizeof s.cc);
    // The kernel fills c_ospeed for Bxxx codes too, so it is the rate either way.
    s.rate = t.c_ospeed;
    return true;
}

bool SetLineSettings(int fd, const LineSettings& s)
{
    termios2 t{};
    t.c_iflag = s.iflag;
    t.c_oflag = s.oflag;
    // CIBAUD left 0: the input rate follows the output rate.
    t.c_cflag = s.cflag & ~(CBAUD | CIBAUD);
    t.c_lflag = s.lflag;
    t.c_line = s.line;
    std::memcpy(t.c_cc, s.cc, sizeof t.c_cc);
    // For example, 115200 sends B115200, while 250000 sends BOTHER and relies on c_ospeed.
    if (const RateCode* r = FindRate(s.rate)) {
        t.c_cflag |= r->code;
    } else {
        t.c_cflag |= BOTHER;
    }
    t.c_ispeed = s.rate;
    t.c_ospeed = s.rate;
    return Ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace commapi::posix
