#pragma once

#include "base/async/listener_list.h"
#include "core/realtime/realtime_event.h"

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// What a realtime transport reports. Each message names the connection attempt it belongs to.
struct RealtimeTransportConnected {
    quint64 connectionId = 0;
};
struct RealtimeTransportDisconnected {
    quint64 connectionId = 0;
};
struct RealtimeTransportConnectError {
    quint64 connectionId = 0;
    QString code = QStringLiteral("REALTIME_CONNECT_FAILED");
};
struct RealtimeTransportServerError {
    quint64 connectionId = 0;
    QString code = QStringLiteral("REALTIME_SERVER_ERROR");
};
struct RealtimeTransportSubscribed {
    quint64 connectionId = 0;
    QString channel;
};
struct RealtimeTransportEvent {
    quint64 connectionId = 0;
    RealtimeEvent event;
};

using RealtimeTransportMessage =
    std::variant<RealtimeTransportConnected, RealtimeTransportDisconnected, RealtimeTransportConnectError,
                 RealtimeTransportServerError, RealtimeTransportSubscribed, RealtimeTransportEvent>;

[[nodiscard]] quint64 connectionIdOf(const RealtimeTransportMessage &message);

// The socket behind the realtime service. Messages are delivered to every listener, synchronously,
// in registration order.
class RealtimeTransport {
public:
    using Listener = std::function<void(const RealtimeTransportMessage &)>;
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

    RealtimeTransport();
    virtual ~RealtimeTransport();
    RealtimeTransport(const RealtimeTransport &) = delete;
    RealtimeTransport &operator=(const RealtimeTransport &) = delete;

    // Heard until the subscription ends; it may outlive the transport.
    [[nodiscard]] async::Subscription listen(Listener listener);

    // Closes any previous socket and opens a new one; returns the new connection id.
    virtual quint64 connect(const QString &token, const QString &wsUrl) = 0;
    // Sent on the current socket, if there is one.
    virtual void subscribe(const QString &channel) = 0;
    virtual void unsubscribe(const QString &channel) = 0;
    // Invalidates the current connection id and closes the socket.
    virtual void disconnect() = 0;

    // Read before every automatic reconnection of the socket, so that it presents the current
    // access token rather than the one `connect` was given (which may have rotated meanwhile).
    void setReconnectTokenReader(TokenReader reader) { _reconnectTokenReader = std::move(reader); }

protected:
    void publish(const RealtimeTransportMessage &message);
    [[nodiscard]] const TokenReader &reconnectTokenReader() const { return _reconnectTokenReader; }

private:
    TokenReader _reconnectTokenReader;
    async::ListenerList<const RealtimeTransportMessage &> _listeners{"realtime-transport-listener"};
};
