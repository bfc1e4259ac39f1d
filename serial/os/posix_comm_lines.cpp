// Modem lines and line errors: the driver's line counters, the events their
// changes stand for, and the modem thread blocked in TIOCMIWAIT.

#include "os/posix_comm_port.h"

namespace commapi {

namespace posix {

DWORD CountEvents(const serial_icounter_struct& before, const serial_icounter_struct& now,
                  DWORD& errors)
{
    DWORD events = 0;
    if (now.cts != before.cts)
        events |= EV_CTS;
    if (now.dsr != before.dsr)
        events |= EV_DSR;
    if (now.dcd != before.dcd)
        events |= EV_RLSD;
    if (now.rng != before.rng)
        events |= EV_RING;
    if (now.brk != before.brk) {
        events |= EV_BREAK;
        errors |= CE_BREAK;
    }
    if (now.frame != before.frame)
        errors |= CE_FRAME;
    if (now.overrun != before.overrun)
        errors |= CE_OVERRUN;
    if (now.parity != before.parity)
        errors |= CE_RXPARITY;
    if (now.frame != before.frame || now.overrun != before.overrun || now.parity != before.parity)
        events |= EV_ERR;
    if (now.buf_overrun != before.buf_overrun)
        errors |= CE_RXOVER;
    return events;
}

} // namespace posix

DWORD PosixCommApi::TakeCounts(Port& p)
{
    serial_icounter_struct c{};
    if (!p.haveCounts || p.lost || ioctl(p.fd, TIOCGICOUNT, &c) != 0)
        return 0;
    const DWORD events = posix::CountEvents(p.counts, c, p.errors);
    p.counts = c;
    return events;
}

void PosixCommApi::ModemLoop(Port& p)
{
    std::unique_lock lock(p.m);
    while (!p.closing && !p.modemStop && !p.lost) {
        lock.unlock();
        const int rc = ioctl(p.fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
        const int err = errno;
        lock.lock();
        // Another error: the driver has no modem wait, or the device is gone (the
        // driver thread finds that out by itself).
        if (rc < 0 && err != EINTR)
            break;
        RaiseEvents(p, TakeCounts(p));
    }
    p.modemDone = true;
    p.changed.notify_all();
}

} // namespace commapi
