/*
 * Wraps a QTcpSocket as a callback-style client: Open starts a non-blocking connect, and the
 * socket's own signals pass through private slots that keep the Active flag and re-emit them as
 * Connecting, Connect, Disconnect and Error, while readyRead is forwarded straight to Read. Active
 * turns true only in connected and false only in disconnected, so SendBuf and ReceiveBuf act only
 * on a standing connection. Each error is turned into an ErrorEvent kind and a Windows-numbered
 * ErrorCode before Error is emitted. If a handler leaves ErrorCode nonzero, the error box is
 * shown.
 */
#include "main_window/client_socket.h"

#include "guard.h"

namespace orvane {

TClientSocket::TClientSocket(QObject* parent) : QObject(parent)
{
    socket_.setReadBufferSize(ReadBufferBytes);
    connect(&socket_, &QAbstractSocket::stateChanged, this, &TClientSocket::stateChanged);
    connect(&socket_, &QAbstractSocket::connected, this, &TClientSocket::connected);
    connect(&socket_, &QAbstractSocket::disconnected, this, &TClientSocket::disconnected);
    connect(&socket_, &QAbstractSocket::errorOccurred, this, &TClientSocket::errorOccurred);
    connect(&socket_, &QIODevice::readyRead, this, &TClientSocket::Read);
}

TClientSocket::~TClientSocket()
{
    // Detached first, so the abort below reaches none of this object's slots or signals while it
    // is being destroyed.
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

void TClientSocket::Open()
{
    // Ignores a second Open while connected or while an attempt is still in progress.
    if (active_ || socket_.state() != QAbstractSocket::UnconnectedState)
        return;
    socket_.connectToHost(Host, Port);
}

void TClientSocket::Close()
{
    if (active_)
        socket_.disconnectFromHost();
    else
        socket_.abort();
}

bool TClientSocket::SendBuf(const QByteArray& bytes)
{
    return active_ && socket_.write(bytes) == bytes.size();
}

QByteArray TClientSocket::ReceiveBuf()
{
    return active_ ? socket_.readAll() : QByteArray();
}

void TClientSocket::stateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectingState)
        emit Connecting();
}

void TClientSocket::connected()
{
    active_ = true;
    emit Connect();
}

void TClientSocket::disconnected()
{
    // A failed attempt ends without a disconnect callback: only a connection
    // that stood reports its end.
    if (!active_)
        return;
    active_ = false;
    emit Disconnect();
}

void TClientSocket::errorOccurred(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::SocketTimeoutError:
    // The same failure counts as a connect failure before connected() and as a general error on a
    // standing connection.
    case QAbstractSocket::NetworkError: ErrorEvent = active_ ? eeGeneral : eeConnect; break;
    case QAbstractSocket::HostNotFoundError: ErrorEvent = eeLookup; break;
    case QAbstractSocket::RemoteHostClosedError: ErrorEvent = eeDisconnect; break;
    default: ErrorEvent = eeGeneral; break;
    }
    // Codes in the Windows socket numbering that the callback's users know.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: ErrorCode = 10061; break;
    case QAbstractSocket::RemoteHostClosedError: ErrorCode = 10054; break;
    case QAbstractSocket::HostNotFoundError: ErrorCode = 11001; break;
    case QAbstractSocket::SocketTimeoutError: ErrorCode = 10060; break;
    case QAbstractSocket::NetworkError: ErrorCode = 10050; break;
    // Any other error gets 10000 plus Qt's enum value; for example, UnknownSocketError (-1) gives
    // 9999.
    default: ErrorCode = 10000 + int(error); break;
    }
    emit Error();
    if (ErrorCode != 0) {
        RunGuarded([this] {
            ShowUncaughtError(QStringLiteral("Windows socket error: %1 (%2)")
                                  .arg(socket_.errorString())
                                  .arg(ErrorCode));
        });
    }
}

} // namespace orvane
