#pragma once
// A non-blocking TCP client in the manner of the platform's client socket
// component: host, port, Open, Close and an Active flag that is true from the
// connect callback to the disconnect callback. The callbacks are the signals
// Connecting, Connect, Disconnect and Error; an Error handler clears ErrorCode
// to suppress the error, otherwise it reaches the error box.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace orvane {

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    // Ends a standing connection without any callback: the owner is going away.
    ~TClientSocket() override;

    QString Host;
    quint16 Port = 0;

    // Starts connecting to Host:Port; the callbacks report the outcome.
    void Open();
    // Ends the connection (or an attempt in progress).
    void Close();
    bool Active() const { return active_; }

    // Sends the bytes on the connection; nothing while not active.
    // True when the socket took every byte for sending.
    bool SendBuf(const QByteArray& bytes);
    // Every byte received and not taken yet: at most ReadBufferBytes.
    QByteArray ReceiveBuf();

    // What the socket holds for ReceiveBuf. Once that much waits untaken the
    // socket reads no more, and TCP's own flow control holds the peer back
    // until it is taken, as the serial port's input queue bounds that path: a
    // peer that floods the connection cannot fill the memory. A receive poll
    // (every 100 ms) shows at most this much at a time; a reply wait, woken
    // as bytes arrive, takes the longest frame in a few reads.
    static constexpr qint64 ReadBufferBytes = 16 * 1024;

    // Set before Error is emitted; a handler sets ErrorCode to 0 to suppress it.
    TErrorEvent ErrorEvent = eeGeneral;
    int ErrorCode = 0;

signals:
    void Connecting();
    void Connect();
    void Disconnect();
    void Error();
    // Bytes arrived that ReceiveBuf can take.
    void Read();

private:
    void stateChanged(QAbstractSocket::SocketState state);
    void connected();
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);

    QTcpSocket socket_;
    bool active_ = false;
};

} // namespace orvane
