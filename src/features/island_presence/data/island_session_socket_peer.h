#pragma once

#include "shared/json/json_fwd.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace socketio {
class SocketIoClient;
struct SocketIoOptions;
} // namespace socketio

// The seam over one socket.io client socket. Handlers receive the first argument of the event
// (null when there is none); "connect", "disconnect" and "connect_error" are events like the
// others ("connect_error" gets {"message", "data"}).
class IslandSessionSocketPeer {
public:
    using Handler = std::function<void(const Json &payload)>;

    virtual ~IslandSessionSocketPeer() = default;

    virtual void connect() = 0;
    virtual void on(const QString &event, Handler handler) = 0;
    // A plain emit (no acknowledgement); not sent (and not buffered) while the socket is not connected.
    virtual void send(const QString &event, const Json &payload) = 0;
    // Still connected or retrying under its connection manager.
    [[nodiscard]] virtual bool active() const = 0;
    // Closes the socket for good and drops its namespace registration.
    virtual void dispose() = 0;
};

using IslandSessionSocketPeerFactory =
    std::function<std::unique_ptr<IslandSessionSocketPeer>(const QUrl &namespaceUrl,
                                                           const socketio::SocketIoOptions &options)>;

// A peer over a socket of the shared socket.io client.
[[nodiscard]] std::unique_ptr<IslandSessionSocketPeer> createIslandSessionSocketPeer(
    const std::shared_ptr<socketio::SocketIoClient> &client, const QUrl &namespaceUrl,
    const socketio::SocketIoOptions &options);
