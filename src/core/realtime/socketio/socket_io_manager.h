#pragma once

#include "base/async/scheduler.h"
#include "core/realtime/socketio/reconnection_backoff.h"
#include "core/realtime/socketio/socket_io_options.h"
#include "core/realtime/socketio/socket_io_packet.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>


namespace socketio {

class SocketIoSocket;
class WebSocketConnection;

// One Engine.IO 4 connection (websocket transport only) to a socket.io server, shared by the
// sockets of every namespace opened through it. Reconnects with back-off after the connection
// drops, unless the client closed it.
class SocketIoManager final : public QObject {
    Q_OBJECT
public:
    enum class ReadyState { closed, opening, open };

    // `origin` is the server's base address (ws, wss, http or https); `path` in the options is
    // the Engine.IO endpoint under it.
    SocketIoManager(QUrl origin, SocketIoOptions options, async::Scheduler &scheduler, QObject *parent = nullptr);
    ~SocketIoManager() override;

    // The socket of a namespace ("/realtime"): the same object until it is forgotten.
    SocketIoSocket *socket(const QString &nsp, const Json &auth);
    // Drops the namespace's entry if it still refers to `socket`.
    void forget(const QString &nsp, const SocketIoSocket *socket);
    [[nodiscard]] bool hasSocket(const QString &nsp) const { return _sockets.contains(nsp); }
    [[nodiscard]] bool hasSockets() const { return !_sockets.isEmpty(); }

    void open();
    [[nodiscard]] ReadyState readyState() const { return _readyState; }
    [[nodiscard]] bool isReconnecting() const { return _reconnecting; }
    [[nodiscard]] const QUrl &origin() const { return _origin; }
    [[nodiscard]] const SocketIoOptions &options() const { return _options; }
    [[nodiscard]] async::Scheduler &scheduler() const { return _scheduler; }

    // Makes the random source of the back-off's jitter deterministic (tests).
    void setRandomSource(std::function<double()> random);

signals:
    void opened();
    void closed(const QString &reason);
    void errorOccurred(const QString &message);
    void packetReceived(const socketio::SocketIoPacket &packet);
    void reconnectAttempt(int attempt);
    void reconnected(int attempt);
    void reconnectError(const QString &message);
    void reconnectFailed();

private:
    friend class SocketIoSocket;
    // False when the packet cannot go out: not open, or larger than the server accepts.
    bool _send(const SocketIoPacket &packet);
    [[nodiscard]] quint64 _transportGenerationNow() const { return _transportGeneration; }
    // A socket stopped using the connection; the last one closes it for good.
    void _release(SocketIoSocket *socket);
    // A namespace's CONNECT could not go out over the open connection: reported as a connect
    // error, and the connection is closed so that reconnection applies.
    void _connectNotSent();
    void _engage(SocketIoSocket *socket);

    void _openTransport();
    void _onBinaryMessage(const QByteArray &message);
    void _deliver(SocketIoPacket packet);
    void _onTransportClosed(const QString &reason);
    void _onOpenFailed(const QString &message);
    void _handleEnginePacket(const std::string &frame);
    void _handleOpen(const std::string &frame);
    void _armPingWatchdog();
    void _reconnect();
    void _closeTransport();
    void _releaseTransportGracefully();

    void _closeForGood();

    QUrl _origin;
    SocketIoOptions _options;
    async::Scheduler &_scheduler;
    ReconnectionBackoff _backoff;
    QHash<QString, SocketIoSocket *> _sockets;
    QList<QPointer<SocketIoSocket>> _engaged;

    WebSocketConnection *_transport = nullptr;
    ReadyState _readyState = ReadyState::closed;
    bool _reconnecting = false;
    bool _skipReconnect = false;
    bool _handshakeDone = false;
    std::chrono::milliseconds _pingInterval{25000};
    std::chrono::milliseconds _pingTimeout{20000};
    // What the server accepts in one message (its handshake's maxPayload, floored); 0: not
    // announced.
    qint64 _maxPayload = 0;
    // A binary packet whose attachments are still arriving, and its bytes so far.
    std::optional<SocketIoPacket> _binaryPacket;
    qint64 _binaryPacketBytes = 0;
    std::vector<Bytes> _attachments;
    async::ScopedTimer _openTimer;
    async::ScopedTimer _pingWatchdog;
    async::ScopedTimer _reconnectTimer;

    // Bumped with every transport, so signals of a replaced one are ignored.
    quint64 _transportGeneration = 0;
};

} // namespace socketio
