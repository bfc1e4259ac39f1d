/*
 * Opens a pseudo-terminal pair for a test, with the master as the test's end, and moves bytes
 * through the master under steady-clock deadlines. The constructor sets up the line and may drop
 * the slave descriptor at once. Write wraps WriteBytes with a gtest check, and Read converts the
 * result of ReadBytes to a string. Each close method marks its descriptor -1, so the destructor
 * and repeated calls close each descriptor at most once.
 */
#include "testing/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace serial_testing {

PtyPair::PtyPair(bool closeSlave, Master mode)
{
    char name[256] = {};
    // On failure both descriptors are -1, so Ok() is false and the destructor closes nothing.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        master = slave = -1;
        return;
    }
    path = name;
    termios t{};
    tcgetattr(master, &t);
    // cfmakeraw turns off line editing, echo and character translation, so bytes pass through
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    if (mode == Master::NonBlocking)
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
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
    const Bytes got = ReadBytes(count, std::chrono::milliseconds(timeoutMs));
    return std::string(got.begin(), got.end());
}

bool PtyPair::WriteBytes(const Bytes& bytes, std::chrono::milliseconds timeout) const
{
    return WriteBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      timeout);
}

bool PtyPair::WriteBytes(std::string_view bytes, std::chrono::milliseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        // A return of 0, or EAGAIN or EINTR, falls through to a wait for room. Any other error
        // ends the write with false.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{master, POLLOUT, 0};
        // Each poll lasts at most 50 ms, so the deadline is rechecked often. For example, with 120
        // ms left the poll waits 50 ms and the write is then retried, even if the poll timed out.
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

PtyPair::Bytes PtyPair::ReadBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    Bytes out;
    const auto end = Clock::now() + timeout;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A time-out or a poll error ends the read with what has come so far, which may be fewer
        // than count bytes.
        if (ready <= 0)
            break;
        std::uint8_t buf[4096];
        // Reads at most what is still missing, so never more than count. For example, 5000 wanted
        // gives at most 4096 bytes, then at most 904.
        const ssize_t n = ::read(master, buf, std::min(sizeof buf, count - out.size()));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

termios PtyPair::FarSide() const
{
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);
    return t;
}

} // namespace serial_testing
