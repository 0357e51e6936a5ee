#pragma once

#include "core/realtime/socketio/socket_io_options.h"
#include "base/async/scheduler.h"
#include "core/realtime/socketio/socket_io_packet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace async {
template <typename T>
class SharedPromise;
}

namespace socketio {

class SocketIoManager;

// An acknowledgement that did not arrive in time.
class SocketIoAckTimeout : public std::runtime_error {
public:
    SocketIoAckTimeout() : std::runtime_error("operation has timed out") {}
};

// An emit that could not be sent or kept: the send buffer was full, or the packet was larger
// than the server accepts.
class SocketIoEmitRefused : public std::runtime_error {
public:
    SocketIoEmitRefused() : std::runtime_error("emit refused") {}
};

// The client's socket in one namespace. Emits made while disconnected are buffered (at most
// maxBufferedPackets) and sent once the namespace is connected again; an emit that does not fit
// is refused, never dropped unseen.
class SocketIoSocket final : public QObject {
    Q_OBJECT
public:
    SocketIoSocket(SocketIoManager &manager, QString nsp, Json auth);
    ~SocketIoSocket() override;

    void connectToNamespace();
    // Leaves the namespace; the socket does not reconnect until connectToNamespace() is called.
    void disconnectFromNamespace();
    void setAuth(Json auth) { _auth = std::move(auth); }
    // Read before every CONNECT (each reconnection too), so that a rotated token is sent; when
    // it fails the socket reports a connect error and stays disconnected.
    void setAuthSource(AuthSource source) { _authSource = std::move(source); }
    // Answers server events that ask for an acknowledgement (the arguments of the answer, an
    // array). Without a responder they are acknowledged with no arguments.
    using AckResponder = std::function<Json(const QString &event, const Json &arguments)>;
    void setAckResponder(AckResponder responder) { _ackResponder = std::move(responder); }

    // False when the emit was refused (see SocketIoEmitRefused).
    bool emitEvent(const QString &event, const Json &arguments = Json::array());
    // Resolves with the acknowledgement's arguments or fails with SocketIoAckTimeout,
    // SocketIoEmitRefused, or a disconnection error.
    QCoro::Task<Json> emitWithAck(const QString &event, const Json &arguments, std::chrono::milliseconds timeout);

    static constexpr std::size_t maxBufferedPackets = 1000;

    [[nodiscard]] bool isConnected() const { return _connected; }
    // Subscribed to its manager: it reconnects with it.
    [[nodiscard]] bool isActive() const { return _active; }
    [[nodiscard]] const QString &nsp() const { return _nsp; }
    [[nodiscard]] const QString &sessionId() const { return _sessionId; }
    [[nodiscard]] SocketIoManager &manager() const { return _manager; }

signals:
    void connected();
    void disconnected(const QString &reason);
    void connectError(const QString &message, const nlohmann::ordered_json &data);
    // `payloadBytes`: the UTF-8 bytes the first argument took on the wire (0 without one).
    void eventReceived(const QString &event, const nlohmann::ordered_json &arguments, qsizetype payloadBytes);
    void reconnectAttempt(int attempt);

private:
    friend class SocketIoManager;
    void _onManagerOpen();
    void _onManagerClose(const QString &reason);
    void _onManagerError(const QString &message);
    void _onPacket(const SocketIoPacket &packet);
    void _sendConnect();
    void _onClose(const QString &reason);
    bool _send(SocketIoPacket packet);
    void _answer(const QString &event, const Json &arguments, quint64 id);
    void _connectWith(const Json &auth);
    static QCoro::Task<void> _connectWithFreshAuth(QPointer<SocketIoSocket> socket, quint64 transportGeneration,
                                                   AuthSource source);
    void _failPendingAcks();
    // One timer for every pending acknowledgement: armed for the earliest deadline, it fails what
    // is due and arms itself for the next (a timer per emit would cost a timer object, its
    // registration and its deferred deletion at every acknowledgement).
    void _armAckDeadline(async::Millis deadline);
    void _failDueAcks();
    // Stops following the manager (no reconnection); the last socket closes the connection.
    void _detach();

    SocketIoManager &_manager;
    QString _nsp;
    std::string _nspText; // as packets carry it
    Json _auth;
    AuthSource _authSource;
    AckResponder _ackResponder;
    bool _active = false;
    bool _connected = false;
    QString _sessionId;
    std::vector<SocketIoPacket> _sendBuffer;
    quint64 _nextAckId = 0;
    std::map<quint64, std::shared_ptr<async::SharedPromise<Json>>> _pendingAcks;
    std::map<quint64, async::Millis> _ackDeadlines; // of the pending acknowledgements, by id
    async::ScopedTimer _ackTimer;
    async::Millis _ackTimerDeadline{0};
    std::vector<QMetaObject::Connection> _managerConnections;
};

} // namespace socketio
