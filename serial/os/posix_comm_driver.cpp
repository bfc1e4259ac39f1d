// The driver thread and the way in: reading the device into the input queue
// (TakeInput) and the thread that serves pending operations, writes out the
// output queue nobody else writes out, and ends operations at their time-outs.

#include "os/posix_comm_port.h"

#include <cstring>

namespace commapi {

void PosixCommApi::TakeInput(Port& p, std::unique_lock<std::mutex>& lock)
{
    // One thread reads the device at a time, so chunks join the queue in the
    // order they came; another that finds it busy waits for that read (a
    // moment: the descriptor never blocks) and takes its bytes as its own.
    if (p.readingDevice) {
        ++p.readWaiters;
        p.readDone.wait(lock, [&] { return !p.readingDevice; });
        --p.readWaiters;
        return;
    }
    std::uint8_t buf[4096];
    // Take what is there first: bytes that came before a hang-up still count.
    for (int i = 0; i < 16 && !p.lost && !p.closing && p.input.size() < p.inCapacity; ++i) {
        const std::size_t want = std::min(sizeof buf, p.inCapacity - p.input.size());
        const unsigned purges = p.purges;
        p.readingDevice = true;
        int err = 0;
        const ssize_t n = CallUnlocked(p, lock, err, [&] { return ::read(p.fd, buf, want); });
        p.readingDevice = false;
        if (p.readWaiters > 0)
            p.readDone.notify_all();
        // A purge while the bytes were on their way discards them too.
        if (p.closing || (n > 0 && p.purges != purges))
            break;
        errno = err;
        if (n > 0) {
            const TimePoint now = Clock::now();
            p.emptySeen = false;
            p.inputSinceWrite = true;
            p.lastInputAt = now;
            std::size_t kept = static_cast<std::size_t>(n);
            // Breaks and line errors come in with the bytes (as NULs): the counters
            // tell them apart.
            DWORD ev = TakeCounts(p);
            if (p.dcb.Flags & fNull)
                kept = static_cast<std::size_t>(std::remove(buf, buf + kept, 0) - buf);
            // fDsrSensitivity: bytes that arrive while DSR is off are dropped. A
            // device without modem lines (a pty) counts as DSR on.
            int lines = 0;
            if ((p.dcb.Flags & fDsrSensitivity) && !p.isPty && ioctl(p.fd, TIOCMGET, &lines) == 0 &&
                !(lines & TIOCM_DSR))
                kept = 0;
            if (kept > 0) {
                const bool below80 = p.input.size() * 5 < p.inCapacity * 4;
                p.input.Append(buf, kept);
                // A caller polling the device would not wake for bytes taken
                // from under it.
                if (p.inputWatchers > 0 && !p.inputFdSet) {
                    p.inputFdSet = true;
                    WakeFd(p.inputFd);
                }
                p.NoteFill();
                ev |= EV_RXCHAR;
                if (std::memchr(buf, static_cast<unsigned char>(p.dcb.EvtChar), kept))
                    ev |= EV_RXFLAG;
                if (below80 && p.input.size() * 5 >= p.inCapacity * 4)
                    ev |= EV_RX80FULL;
            }
            if (ev != 0) {
                ServeRead(p);
                // Whoever watches this device for an event wait was woken by
                // these bytes as well, or looks again by itself.
                RaiseEvents(p, ev, true);
                p.changed.notify_all();
            }
            if (static_cast<std::size_t>(n) < want) {
                // Fewer than asked: the device held no more just now.
                p.emptySeen = true;
                p.emptySeenAt = now;
                break;
            }
        } else if (n == 0) {
            MarkLost(p, EIO);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            p.emptySeen = true;
            p.emptySeenAt = Clock::now();
            break;
        } else {
            MarkLost(p, errno);
        }
    }
}

void PosixCommApi::DriverLoop(Port& p)
{
    std::unique_lock lock(p.m);
    while (!p.closing) {
        pollfd fds[2] = {{p.wakeFd, POLLIN, 0}, {p.fd, 0, 0}};
        nfds_t nfds = 1;
        p.driverReading = false;
        bool output = false;
        if (!p.lost) {
            // Input is read here only for those who rely on this thread: a
            // pending read, an event wait nobody is blocked on, a caller whose
            // own watch brought nothing. Otherwise the bytes stay with the
            // kernel until a waiter or a call takes them, and the device is
            // left out of the set, so new bytes do not wake this thread at all.
            // While the queue is full no input is asked: the kernel keeps the
            // bytes.
            p.inputStalled = p.input.size() >= p.inCapacity;
            const bool input =
                !p.inputStalled && (p.read || (p.wait && !p.waitWatched) || p.inputFallbacks > 0);
            // Output the device refused is written here as it takes it, unless a
            // thread that waits on it writes it out itself.
            output = p.outputBlocked && (!p.output.empty() || (p.write && !p.write->byWaiter)) &&
                     p.outputWaiters == 0 && !p.OutputHeld();
            fds[1].events = static_cast<short>((input ? POLLIN : 0) | (output ? POLLOUT : 0));
            p.driverReading = input;
            if (fds[1].events != 0 || p.inputStalled)
                nfds = 2;
        }
        std::optional<TimePoint> next;
        auto consider = [&](const std::optional<TimePoint>& t) {
            if (t && (!next || *t < *next))
                next = t;
        };
        if (p.read) {
            consider(p.read->total);
            consider(p.read->intervalEnd);
        }
        if (p.write && !p.write->byWaiter)
            consider(p.write->total);
        if (!p.lost && !p.outputBlocked)
            consider(p.flushAt);

        p.driverSleepsUntil = next;
        p.driverAsksOutput = output;
        p.driverAwake = false;
        if (p.driverReading)
            ++p.devicePollers;
        lock.unlock();
        const int rc = poll(fds, nfds, next ? MsUntil(*next) : -1);
        const int pollErr = errno;
        lock.lock();
        p.driverAwake = true;
        if (p.driverReading)
            --p.devicePollers;
        if (p.closing)
            break;
        if (rc < 0) {
            if (pollErr == EINTR || pollErr == ENOMEM)
                continue;
            MarkLost(p, pollErr);
            break;
        }
        if (fds[0].revents & POLLIN)
            DrainFd(p.wakeFd);
        const short re = nfds == 2 ? fds[1].revents : 0;
        if (re & (POLLIN | POLLHUP | POLLERR))
            TakeInput(p, lock);
        if (!p.lost && (re & (POLLHUP | POLLERR | POLLNVAL)))
            MarkLost(p, EIO);
        if (re & POLLOUT)
            p.outputBlocked = false;

        // Time-outs: a read ends with what it has, a write with what was accepted.
        const TimePoint now = Clock::now();
        if (p.read && ((p.read->total && now >= *p.read->total) ||
                       (p.read->intervalEnd && now >= *p.read->intervalEnd)))
            CompleteRead(p, 0);
        if (p.write && !p.write->byWaiter && p.write->total && now >= *p.write->total)
            CompleteWrite(p, 0);

        // A burst still going on fills the queue and writes it out itself.
        if (p.flushAt && now >= *p.flushAt && !p.inputSinceWrite && now - p.lastWriteAt < kBurstGap)
            p.flushAt = p.lastWriteAt + kFlushDelay;
        // The output queue, when its time has come or the device takes bytes
        // again; a thread that writes it out itself has it.
        const bool due = (p.flushAt && now >= *p.flushAt) || (re & POLLOUT) ||
                         (p.write && !p.write->byWaiter && !p.outputBlocked);
        if (!p.lost && due && p.outputWaiters == 0 && !p.OutputHeld())
            FlushOutput(p, lock);
        // Written out, held by our XOFF (the XON asks again) or left to a thread
        // that writes it out itself (which asks again as it leaves): no more
        // deadline, so the poll cannot turn into a loop.
        if (p.flushAt && now >= *p.flushAt)
            p.flushAt.reset();
    }
}

} // namespace commapi
