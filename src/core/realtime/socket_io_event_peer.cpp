/*
 * Adapts the signals of one namespace socket to a table of handlers looked up by event name. The
 * constructor obtains the socket and wires its signals to `fire`, which calls the matching
 * handler; outgoing calls go straight to the socket. Handlers belong in the table before `connect`
 * is called, because an event without one is dropped. After `dispose` the table is empty and the
 * socket pointer null, so sends do nothing and acknowledged emits fail at once.
 */
#include "core/realtime/socket_io_event_peer.h"

#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/vantrel_socket.h"

// `_socket` is initialised through the member `_client`, which is declared first; the parameter
// has been moved from by then.
SocketIoEventPeer::SocketIoEventPeer(std::shared_ptr<socketio::SocketIoClient> client, const QUrl &namespaceUrl,
                                     const socketio::SocketIoOptions &options)
    : _client(std::move(client)), _socket(_client->socket(namespaceUrl, options))
{
    using socketio::SocketIoSocket;
    SocketIoSocket *socket = _socket.data();
    // The socket is the context of every connection: disposing it drops them all.
    QObject::connect(socket, &SocketIoSocket::connected, socket, [this] { fire(QStringLiteral("connect"), {}); });
    QObject::connect(socket, &SocketIoSocket::disconnected, socket,
                     [this](const QString &reason) { fire(QStringLiteral("disconnect"), reason.toStdString()); });
    QObject::connect(socket, &SocketIoSocket::connectError, socket, [this](const QString &message, const Json &data) {
        fire(QStringLiteral("connect_error"), Json{{"message", message.toStdString()}, {"data", data}});
    });
    QObject::connect(socket, &SocketIoSocket::eventReceived, socket,
                     [this](const QString &event, const Json &arguments, qsizetype payloadBytes) {
                         // A lasting null value lets the conditional below yield a reference
                         // without copying: arguments [a, b] give a, and [] gives null.
                         static const Json none;
                         fire(event, arguments.is_array() && !arguments.empty() ? arguments.front() : none,
                              payloadBytes);
                     });
}

SocketIoEventPeer::~SocketIoEventPeer()
{
    dispose();
}

void SocketIoEventPeer::connect()
{
    if (_socket) {
        _socket->connectToNamespace();
    }
}

void SocketIoEventPeer::on(const QString &event, Handler handler)
{
    // The wrapper drops the size so that one table serves both kinds of handler. `insert` replaces
    // an earlier handler of the same event, whether `on` or `onSized` set it.
    _handlers.insert(event, [handler = std::move(handler)](const Json &payload, qsizetype) { handler(payload); });
}

void SocketIoEventPeer::onSized(const QString &event, SizedHandler handler)
{
    _handlers.insert(event, std::move(handler));
}

void SocketIoEventPeer::send(const QString &event, const Json &payload)
{
    if (_socket && _socket->isConnected()) {
        _socket->emitEvent(event, Json::array({payload}));
    }
}

async::SharedFuture<Json> SocketIoEventPeer::emitWithAck(const QString &event, const Json &payload,
                                                         std::chrono::milliseconds timeout)
{
    if (!_socket) {
        return async::SharedFuture<Json>::failed(std::make_exception_ptr(socketio::SocketIoEmitRefused()));
    }
    auto task = _socket->emitWithAck(event, Json::array({payload}), timeout);
    return async::SharedFuture<Json>::fromTask(std::move(task));
}

bool SocketIoEventPeer::isConnected() const
{
    return _socket && _socket->isConnected();
}

bool SocketIoEventPeer::isActive() const
{
    return _socket && _socket->isActive();
}

void SocketIoEventPeer::dispose()
{
    _handlers.clear();
    if (auto *socket = _socket.data()) {
        // Cleared before the socket is disposed, so a repeated or nested call finds nothing left
        // to close.
        _socket.clear();
        disposeVantrelSocket(*_client, socket);
    }
}

void SocketIoEventPeer::fire(const QString &event, const Json &payload, qsizetype wireBytes)
{
    const auto it = _handlers.constFind(event);
    if (it != _handlers.cend()) {
        const SizedHandler handler = *it; // the handler may dispose this peer
        handler(payload, wireBytes);
    }
}
