#pragma once

#include "base/async/shared_future.h"
#include "shared/json/json.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace socketio {
class SocketIoClient;
class SocketIoSocket;
struct SocketIoOptions;
} // namespace socketio

// One namespace socket of a socket.io client seen as named events, for the namespace clients'
// seams. Handlers receive the event's first argument (null when there is none); "connect",
// "disconnect" and "connect_error" ({"message", "data"}) are events like the others. A handler
// may dispose the peer. Not movable: the socket's signals call back into it.
class SocketIoEventPeer final {
public:
    using Handler = std::function<void(const Json &payload)>;
    // Also given the UTF-8 bytes the payload took on the wire (0 for the local events).
    using SizedHandler = std::function<void(const Json &payload, qsizetype wireBytes)>;

    SocketIoEventPeer(std::shared_ptr<socketio::SocketIoClient> client, const QUrl &namespaceUrl,
                      const socketio::SocketIoOptions &options);
    ~SocketIoEventPeer();
    SocketIoEventPeer(const SocketIoEventPeer &) = delete;
    SocketIoEventPeer &operator=(const SocketIoEventPeer &) = delete;

    void connect();
    void on(const QString &event, Handler handler);
    void onSized(const QString &event, SizedHandler handler);
    // A plain emit; not sent (and not buffered) while the socket is not connected.
    void send(const QString &event, const Json &payload);
    // Emits `payload` as the one argument; the acknowledgement's arguments (an array), or the
    // socket's failure (SocketIoEmitRefused, SocketIoAckTimeout, a lost connection).
    [[nodiscard]] async::SharedFuture<Json> emitWithAck(const QString &event, const Json &payload,
                                                        std::chrono::milliseconds timeout);
    [[nodiscard]] bool isConnected() const;
    // Connected or retrying under its connection manager.
    [[nodiscard]] bool isActive() const;
    // Closes the socket for good and drops its handlers and namespace registration.
    void dispose();

private:
    void fire(const QString &event, const Json &payload, qsizetype wireBytes = 0);

    std::shared_ptr<socketio::SocketIoClient> _client;
    QPointer<socketio::SocketIoSocket> _socket;
    QHash<QString, SizedHandler> _handlers;
};
