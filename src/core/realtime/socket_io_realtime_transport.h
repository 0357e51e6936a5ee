#pragma once

#include "core/config/client_identity.h"
#include "core/realtime/realtime_transport.h"

#include <QPointer>

#include <memory>

namespace socketio {
class SocketIoClient;
class SocketIoSocket;
} // namespace socketio

// The realtime transport over the client's socket.io connection, namespace "realtime". Handlers
// of a replaced or closed socket fall silent: each checks that its socket is still the current one
// and that the connection counter still equals its id.
class SocketIoRealtimeTransport final : public RealtimeTransport {
public:
    SocketIoRealtimeTransport(ClientIdentity identity, std::shared_ptr<socketio::SocketIoClient> client);
    ~SocketIoRealtimeTransport() override;

    quint64 connect(const QString &token, const QString &wsUrl) override;
    void subscribe(const QString &channel) override;
    void unsubscribe(const QString &channel) override;
    void disconnect() override;

    [[nodiscard]] quint64 connectionCounter() const { return _counter; }
    [[nodiscard]] bool hasSocket() const { return !_socket.isNull(); }

private:
    void _register(socketio::SocketIoSocket *socket, quint64 id);
    [[nodiscard]] bool _isCurrent(const socketio::SocketIoSocket *socket, quint64 id) const;
    void _handleEvent(quint64 id, const QString &event, const Json &arguments);

    ClientIdentity _identity;
    std::shared_ptr<socketio::SocketIoClient> _client;
    QPointer<socketio::SocketIoSocket> _socket;
    quint64 _counter = 0;
};
