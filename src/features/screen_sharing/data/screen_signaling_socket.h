#pragma once

#include "base/async/shared_future.h"
#include "shared/json/json_fwd.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace socketio {
class SocketIoClient;
struct SocketIoOptions;
} // namespace socketio

// The seam over one socket.io socket of the screen-share namespace. Handlers receive the event's
// first argument (null without one) and the UTF-8 bytes it took on the wire; "connect",
// "disconnect" and "connect_error" ({"message", "data"}) are events like the others (0 bytes).
class ScreenSignalingSocket {
public:
    using Handler = std::function<void(const Json &payload, qsizetype wireBytes)>;

    virtual ~ScreenSignalingSocket() = default;

    virtual void connect() = 0;
    virtual void on(const QString &event, Handler handler) = 0;
    [[nodiscard]] virtual bool isConnected() const = 0;
    // Emits `body` as the one argument and gives the acknowledgement's arguments (an array); fails
    // when the packet cannot be sent, the connection goes or no acknowledgement came in `timeout`.
    [[nodiscard]] virtual async::SharedFuture<Json> emitWithAck(const QString &event, const Json &body,
                                                                std::chrono::milliseconds timeout) = 0;
    // Closes the socket for good and drops its handlers and namespace registration.
    virtual void dispose() = 0;
};

using ScreenSignalingSocketFactory =
    std::function<std::unique_ptr<ScreenSignalingSocket>(const QUrl &namespaceUrl, const socketio::SocketIoOptions &options)>;

// A socket of the shared socket.io client (with forceNew in the options, a connection of its own).
[[nodiscard]] std::unique_ptr<ScreenSignalingSocket> createScreenSignalingSocket(
    const std::shared_ptr<socketio::SocketIoClient> &client, const QUrl &namespaceUrl,
    const socketio::SocketIoOptions &options);
