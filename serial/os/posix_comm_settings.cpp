// Line settings: the DCB to termios mapping both ways, the DCB, queue sizes
// and time-outs of an open port.

#include "os/posix_comm_port.h"

namespace commapi {

namespace {

// Modem line ioctls fail on pseudo-terminals; that is not an error here.
bool ModemLine(int fd, unsigned long request, int bits)
{
    if (ioctl(fd, request, &bits) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

namespace posix {

DCB DcbFromLine(const LineSettings& s)
{
    DCB d;
    d.DCBlength = sizeof(DCB);
    d.BaudRate = s.rate;
    d.Flags = fBinary;
    switch (s.cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (!(s.cflag & PARENB))
        d.Parity = NOPARITY;
    else if (s.cflag & CMSPAR)
        d.Parity = (s.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (s.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // Two stop bits with five data bits is what the UART sends as one and a half.
    if (s.cflag & CSTOPB)
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    else
        d.StopBits = ONESTOPBIT;
    d.XonChar = static_cast<char>(s.cc[VSTART]);
    d.XoffChar = static_cast<char>(s.cc[VSTOP]);
    return d;
}

bool LineFromDcb(const DCB& d, LineSettings& s)
{
    if (d.BaudRate == 0)
        return false;
    tcflag_t size;
    switch (d.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t parity;
    switch (d.Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    case MARKPARITY: parity = PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: parity = PARENB | CMSPAR; break;
    default: return false;
    }
    tcflag_t stop;
    switch (d.StopBits) {
    case ONESTOPBIT: stop = 0; break;
    case ONE5STOPBITS:
        if (d.ByteSize != 5)
            return false;
        stop = CSTOPB;
        break;
    case TWOSTOPBITS:
        if (d.ByteSize == 5)
            return false;
        stop = CSTOPB;
        break;
    default: return false;
    }
    const DWORD rts = (d.Flags & fRtsControlMask) >> fRtsControlShift;
    const bool ctsFlow = (d.Flags & fOutxCtsFlow) || rts == RTS_CONTROL_HANDSHAKE;

    s.cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    s.cflag |= CLOCAL | CREAD | size | parity | stop | (ctsFlow ? CRTSCTS : 0);
    s.iflag &= ~(INPCK | IXON | IXOFF);
    if (d.Flags & fParity)
        s.iflag |= INPCK;
    if (d.Flags & fOutX)
        s.iflag |= IXON;
    if (d.Flags & fInX)
        s.iflag |= IXOFF;
    s.cc[VSTART] = static_cast<std::uint8_t>(d.XonChar);
    s.cc[VSTOP] = static_cast<std::uint8_t>(d.XoffChar);
    s.rate = d.BaudRate;
    return true;
}

} // namespace posix

bool PosixCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    dcb = p->dcb;
    return true;
}

bool PosixCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    posix::LineSettings old;
    if (!posix::GetLineSettings(p->fd, old)) {
        SetLastError(errno);
        return false;
    }
    posix::LineSettings s = old;
    if (!posix::LineFromDcb(dcb, s)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Puts the old settings back after a failure, keeping that failure's code.
    auto undo = [&](DWORD err) {
        posix::SetLineSettings(p->fd, old);
        SetLastError(err);
        return false;
    };
    if (!posix::SetLineSettings(p->fd, s))
        return undo(errno);
    posix::LineSettings now;
    if (!posix::GetLineSettings(p->fd, now))
        return undo(errno);
    // Many adapters drop a format they cannot do without a word: what the device
    // took must be what was asked. A pty forces 8 bits without parity whatever is
    // asked; it keeps the parity kind and the stop bits, so those are still checked.
    tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (p->isPty)
        format &= ~(CSIZE | PARENB);
    if (now.rate != dcb.BaudRate || (now.cflag & format) != (s.cflag & format))
        return undo(ERROR_INVALID_PARAMETER);

    // Linux has no DTR handshake: "handshake" keeps DTR on, as "enable" does.
    const DWORD dtr = (dcb.Flags & fDtrControlMask) >> fDtrControlShift;
    const DWORD rts = (dcb.Flags & fRtsControlMask) >> fRtsControlShift;
    if (!ModemLine(p->fd, dtr == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, TIOCM_DTR))
        return undo(errno);
    if (rts != RTS_CONTROL_HANDSHAKE &&
        !ModemLine(p->fd, rts == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, TIOCM_RTS))
        return undo(errno);

    p->dcb = dcb;
    p->dcb.DCBlength = sizeof(DCB);
    return true;
}

bool PosixCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    if (inQueue == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    p->inCapacity = inQueue;
    p->outCapacity = outQueue;
    p->NoteRoom();
    return true;
}

bool PosixCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    t = p->timeouts;
    return true;
}

bool PosixCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t)
{
    const auto& p = FindPort(h);
    std::unique_lock<std::mutex> lock;
    if (!LockPort(*this, p, lock))
        return false;
    p->timeouts = t;
    return true;
}

} // namespace commapi
