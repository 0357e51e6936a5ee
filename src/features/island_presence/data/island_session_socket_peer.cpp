#include "features/island_presence/data/island_session_socket_peer.h"

#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/vantrel_socket.h"
#include "shared/json/json.h"

#include <QHash>
#include <QPointer>

namespace {

class SocketIoIslandSessionPeer final : public IslandSessionSocketPeer {
public:
    SocketIoIslandSessionPeer(std::shared_ptr<socketio::SocketIoClient> client, socketio::SocketIoSocket *socket)
        : _client(std::move(client)), _socket(socket)
    {
        using socketio::SocketIoSocket;
        // The socket is the context of every connection: disposing it drops them all.
        QObject::connect(socket, &SocketIoSocket::connected, socket, [this] { fire(QStringLiteral("connect"), {}); });
        QObject::connect(socket, &SocketIoSocket::disconnected, socket,
                         [this](const QString &reason) { fire(QStringLiteral("disconnect"), reason.toStdString()); });
        QObject::connect(socket, &SocketIoSocket::connectError, socket, [this](const QString &message, const Json &data) {
            fire(QStringLiteral("connect_error"), Json{{"message", message.toStdString()}, {"data", data}});
        });
        QObject::connect(socket, &SocketIoSocket::eventReceived, socket,
                         [this](const QString &event, const Json &arguments) {
                             static const Json none;
                             fire(event, arguments.is_array() && !arguments.empty() ? arguments.front() : none);
                         });
    }
    ~SocketIoIslandSessionPeer() override { dispose(); }

    void connect() override
    {
        if (_socket) {
            _socket->connectToNamespace();
        }
    }
    void on(const QString &event, Handler handler) override { _handlers.insert(event, std::move(handler)); }
    void send(const QString &event, const Json &payload) override
    {
        // Never buffered: a move or join of a lost connection is stale by the time it reconnects.
        if (_socket && _socket->isConnected()) {
            _socket->emitEvent(event, Json::array({payload}));
        }
    }
    [[nodiscard]] bool active() const override { return _socket && _socket->isActive(); }
    void dispose() override
    {
        _handlers.clear();
        if (auto *socket = _socket.data()) {
            _socket.clear();
            disposeVantrelSocket(*_client, socket);
        }
    }

private:
    void fire(const QString &event, const Json &payload)
    {
        const auto it = _handlers.constFind(event);
        if (it != _handlers.cend()) {
            const Handler handler = *it; // the handler may dispose this peer
            handler(payload);
        }
    }

    std::shared_ptr<socketio::SocketIoClient> _client;
    QPointer<socketio::SocketIoSocket> _socket;
    QHash<QString, Handler> _handlers;
};

} // namespace

std::unique_ptr<IslandSessionSocketPeer> createIslandSessionSocketPeer(
    const std::shared_ptr<socketio::SocketIoClient> &client, const QUrl &namespaceUrl,
    const socketio::SocketIoOptions &options)
{
    return std::make_unique<SocketIoIslandSessionPeer>(client, client->socket(namespaceUrl, options));
}
