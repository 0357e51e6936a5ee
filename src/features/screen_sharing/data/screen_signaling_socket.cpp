#include "features/screen_sharing/data/screen_signaling_socket.h"

#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/vantrel_socket.h"
#include "shared/json/json.h"

#include <QHash>
#include <QPointer>

namespace {

class SocketIoScreenSignalingSocket final : public ScreenSignalingSocket {
public:
    SocketIoScreenSignalingSocket(std::shared_ptr<socketio::SocketIoClient> client, socketio::SocketIoSocket *socket)
        : _client(std::move(client)), _socket(socket)
    {
        using socketio::SocketIoSocket;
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
    ~SocketIoScreenSignalingSocket() override { dispose(); }

    void connect() override
    {
        if (_socket) {
            _socket->connectToNamespace();
        }
    }
    void on(const QString &event, Handler handler) override { _handlers.insert(event, std::move(handler)); }
    [[nodiscard]] bool isConnected() const override { return _socket && _socket->isConnected(); }
    async::SharedFuture<Json> emitWithAck(const QString &event, const Json &body,
                                          std::chrono::milliseconds timeout) override
    {
        if (!_socket) {
            return async::SharedFuture<Json>::failed(std::make_exception_ptr(socketio::SocketIoEmitRefused()));
        }
        auto task = _socket->emitWithAck(event, Json::array({body}), timeout);
        return async::SharedFuture<Json>::fromTask(std::move(task));
    }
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
            const Handler handler = *it; // the handler may dispose this socket
            handler(payload);
        }
    }

    std::shared_ptr<socketio::SocketIoClient> _client;
    QPointer<socketio::SocketIoSocket> _socket;
    QHash<QString, Handler> _handlers;
};

} // namespace

std::unique_ptr<ScreenSignalingSocket> createScreenSignalingSocket(const std::shared_ptr<socketio::SocketIoClient> &client,
                                                                   const QUrl &namespaceUrl,
                                                                   const socketio::SocketIoOptions &options)
{
    return std::make_unique<SocketIoScreenSignalingSocket>(client, client->socket(namespaceUrl, options));
}
