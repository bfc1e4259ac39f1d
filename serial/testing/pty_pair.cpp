#include "testing/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace serial_testing {

PtyPair::PtyPair(bool closeSlave)
{
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        master = slave = -1;
        return;
    }
    path = name;
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    if (closeSlave)
        CloseSlave();
}

PtyPair::~PtyPair()
{
    CloseMaster();
    CloseSlave();
}

void PtyPair::CloseMaster()
{
    if (master >= 0)
        ::close(master);
    master = -1;
}

void PtyPair::CloseSlave()
{
    if (slave >= 0)
        ::close(slave);
    slave = -1;
}

void PtyPair::Write(const std::string& bytes) const
{
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string PtyPair::Read(std::size_t count, int timeoutMs) const
{
    using Clock = std::chrono::steady_clock;
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(master, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

termios PtyPair::FarSide() const
{
    termios t{};
    tcgetattr(master, &t);
    return t;
}

} // namespace serial_testing
