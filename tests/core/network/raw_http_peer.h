#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback HTTP peer that answers every request with the bytes the test gives it, written as
// they are (so a test can send what no well-behaved server would), and keeps each connection
// open so that the test can write more to it later.
class RawHttpPeer final {
public:
    RawHttpPeer()
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                _sockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray &pending = _requests[socket];
                    pending += socket->readAll();
                    // Requests without bodies; the client may send several over one connection.
                    for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
                        pending.remove(0, end + 4);
                        _answered.append(socket);
                        socket->write(_answer);
                    }
                });
            }
        });
    }

    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    [[nodiscard]] QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // What every later request gets as soon as its headers are in.
    void answerWith(QByteArray bytes) { _answer = std::move(bytes); }

    // The connection of the latest answered request (null before one is).
    [[nodiscard]] QTcpSocket *answered() const { return _answered.isEmpty() ? nullptr : _answered.back().data(); }

private:
    QTcpServer _server;
    QByteArray _answer;
    QList<QPointer<QTcpSocket>> _sockets;
    QList<QPointer<QTcpSocket>> _answered;
    QHash<QTcpSocket *, QByteArray> _requests;
};
