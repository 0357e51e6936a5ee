/*
 * Runs one namespace socket at a time and turns its signals into transport messages tagged with a
 * connection id. `connect` drops the previous socket, takes the advanced counter as the new id,
 * registers the handlers and only then starts connecting. Incoming events pass the check for the
 * current connection, are told apart by name and published to the listeners; unknown names are
 * ignored. `disconnect` advances the counter, so signals of the earlier attempt no longer match.
 */
#include "core/realtime/socket_io_realtime_transport.h"

#include "core/config/socket_helpers.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/vantrel_socket.h"
#include "shared/errors/format_error.h"

#include <QUrl>

namespace {

// Reads the channel from the first argument: [{"channel": "a"}] gives a. An empty list, a first
// argument that is no object, or a channel that is missing, empty or not a string gives nullopt.
std::optional<QString> readChannel(const Json &arguments)
{
    if (!arguments.is_array() || arguments.empty() || !arguments.front().is_object()) {
        return std::nullopt;
    }
    const auto channel = arguments.front().find("channel");
    if (channel == arguments.front().end() || !channel->is_string() || channel->get<std::string>().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(channel->get<std::string>());
}

// Builds the argument list of an emit, so the object sits inside an array: channel a becomes
// [{"channel": "a"}].
Json channelPayload(const QString &channel)
{
    Json payload = Json::object();
    payload["channel"] = channel.toStdString();
    return Json::array({payload});
}

// Shared by all auth calls of one `connect`, so a token read for one reconnection is the fallback
// for the next.
struct ConnectionToken {
    QString token;
    bool firstRead = true;
};

// The auth payload of one connection attempt: the token `connect` was given for the first, a
// freshly read one (when the reader has one) for every reconnection.
QCoro::Task<Json> connectionAuth(std::shared_ptr<ConnectionToken> current, ClientIdentity identity,
                                 RealtimeTransport::TokenReader reader)
{
    // `exchange` stands first so that the initial call clears the flag even without a reader. The
    // parameters are taken by value because the coroutine still needs them after the `co_await`.
    if (!std::exchange(current->firstRead, false) && reader) {
        const std::optional<QString> fresh = co_await reader();
        if (fresh && !fresh->isEmpty()) {
            current->token = *fresh;
        }
    }
    co_return vantrelSocketAuth(current->token, identity);
}

} // namespace

SocketIoRealtimeTransport::SocketIoRealtimeTransport(ClientIdentity identity,
                                                     std::shared_ptr<socketio::SocketIoClient> client)
    : _identity(std::move(identity)), _client(std::move(client))
{
}

SocketIoRealtimeTransport::~SocketIoRealtimeTransport()
{
    // The socket's handlers capture `this`, so it has to be disposed before the members go.
    disconnect();
}

quint64 SocketIoRealtimeTransport::connect(const QString &token, const QString &wsUrl)
{
    disconnect();
    // Already advanced by the `disconnect` above: on a new transport, connect, disconnect, connect
    // returns the ids 1 and 3.
    const quint64 id = _counter;

    socketio::SocketIoOptions options;
    options.reconnection = true;
    options.auth = vantrelSocketAuth(token, _identity);
    auto current = std::make_shared<ConnectionToken>(ConnectionToken{token});
    // The reader is copied here; one set later takes effect with the next `connect`.
    options.authSource = [current, identity = _identity, reader = reconnectTokenReader()] {
        return connectionAuth(current, identity, reader);
    };
    options.withCredentials = token == QStringView(kVantrelWebSessionMarker);
    socketio::SocketIoSocket *socket =
        _client->socket(QUrl(vantrelSocketNamespaceUrl(wsUrl, QStringLiteral("realtime"))), options);
    // Registering and setting `_socket` come before connecting, because a signal raised while
    // `_socket` is still null would fail `_isCurrent` and be lost.
    _register(socket, id);
    _socket = socket;
    socket->connectToNamespace();
    return id;
}

void SocketIoRealtimeTransport::subscribe(const QString &channel)
{
    if (_socket) {
        _socket->emitEvent(QStringLiteral("subscribe"), channelPayload(channel));
    }
}

void SocketIoRealtimeTransport::unsubscribe(const QString &channel)
{
    if (_socket) {
        _socket->emitEvent(QStringLiteral("unsubscribe"), channelPayload(channel));
    }
}

void SocketIoRealtimeTransport::disconnect()
{
    // Advanced even when there is no socket, so the last id is invalid in either case. Clearing
    // the pointer before disposal also keeps signals raised during closing from being published.
    ++_counter;
    socketio::SocketIoSocket *socket = _socket.data();
    _socket.clear();
    if (socket) {
        disposeVantrelSocket(*_client, socket);
    }
}

bool SocketIoRealtimeTransport::_isCurrent(const socketio::SocketIoSocket *socket, quint64 id) const
{
    return _socket.data() == socket && _counter == id;
}

void SocketIoRealtimeTransport::_register(socketio::SocketIoSocket *socket, quint64 id)
{
    using socketio::SocketIoSocket;
    // The socket is the context of every handler: disposing it drops them all.
    QObject::connect(socket, &SocketIoSocket::connected, socket, [this, socket, id] {
        if (_isCurrent(socket, id)) {
            publish(RealtimeTransportConnected{id});
        }
    });
    QObject::connect(socket, &SocketIoSocket::disconnected, socket, [this, socket, id](const QString &) {
        if (_isCurrent(socket, id)) {
            publish(RealtimeTransportDisconnected{id});
        }
    });
    QObject::connect(socket, &SocketIoSocket::connectError, socket, [this, socket, id](const QString &, const Json &) {
        if (_isCurrent(socket, id)) {
            publish(RealtimeTransportConnectError{id});
        }
    });
    QObject::connect(socket, &SocketIoSocket::eventReceived, socket,
                     [this, socket, id](const QString &event, const Json &arguments) {
                         if (_isCurrent(socket, id)) {
                             _handleEvent(id, event, arguments);
                         }
                     });
}

void SocketIoRealtimeTransport::_handleEvent(quint64 id, const QString &event, const Json &arguments)
{
    if (event == QLatin1String("error")) {
        // The event's arguments are not read; the message carries its default code.
        publish(RealtimeTransportServerError{id});
    } else if (event == QLatin1String("subscribed")) {
        if (auto channel = readChannel(arguments)) {
            publish(RealtimeTransportSubscribed{id, std::move(*channel)});
        }
    } else if (event == QLatin1String("realtime.event")) {
        static const Json none;
        const Json &envelope = arguments.is_array() && !arguments.empty() ? arguments.front() : none;
        // Declared outside the `try` so that the catch covers decoding alone and not the listeners
        // run by `publish`.
        std::optional<RealtimeEvent> decoded;
        try {
            decoded = RealtimeEvent::fromJson(envelope);
        } catch (const FormatError &) {
            return; // a malformed event is dropped without a trace
        }
        publish(RealtimeTransportEvent{id, std::move(*decoded)});
    }
}
