#include "core/realtime/socketio/socket_io_manager.h"

#include "base/log/safe_debug_log.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/socketio/web_socket_connection.h"
#include "shared/json/json_parse.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <QTimer>
#include <QUrlQuery>

namespace socketio {
namespace {

// What one incoming message may hold: the client's own bound, whatever the server announces.
// The largest message it reads is a screen-share signal (at most 64 KiB) or a co-presence
// snapshot of 100 members (tens of KiB); without a bound a server could make it buffer gigabytes. A
// binary packet counts its text and all its attachments together.
constexpr qint64 kIncomingMessageBytes = 1 << 20;
// The least announced maxPayload taken for what the client sends: a server that announces less
// (1 byte) would otherwise keep even the CONNECT from going out. Past what the server really
// accepts, it closes the connection, and reconnection applies.
constexpr long long kMinOutgoingPayloadBytes = 64 << 10;
// Announced heartbeat values are floored: a 1 ms interval and time-out would end every
// connection within milliseconds and reconnect at once.
constexpr long long kMinHeartbeatMs = 1000;

QUrl engineUrl(const QUrl &origin, const QString &enginePath)
{
    QUrl url = origin;
    const QString scheme = origin.scheme().toLower();
    url.setScheme(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? QStringLiteral("wss")
                                                                                     : QStringLiteral("ws"));
    QString base = origin.path();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QString path = enginePath.startsWith(QLatin1Char('/')) ? enginePath : QLatin1Char('/') + enginePath;
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(base + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
    query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
    url.setQuery(query);
    url.setFragment({});
    return url;
}

} // namespace

SocketIoManager::SocketIoManager(QUrl origin, SocketIoOptions options, async::Scheduler &scheduler, QObject *parent)
    : QObject(parent),
      _origin(std::move(origin)),
      _options(std::move(options)),
      _scheduler(scheduler),
      _backoff(_options.reconnectionDelay, _options.reconnectionDelayMax, _options.randomizationFactor,
               [] { return QRandomGenerator::global()->generateDouble(); })
{
}

SocketIoManager::~SocketIoManager()
{
    _skipReconnect = true;
    _closeTransport();
}

void SocketIoManager::setRandomSource(std::function<double()> random)
{
    _backoff = ReconnectionBackoff(_options.reconnectionDelay, _options.reconnectionDelayMax,
                                   _options.randomizationFactor, std::move(random));
}

SocketIoSocket *SocketIoManager::socket(const QString &nsp, const Json &auth)
{
    if (SocketIoSocket *existing = _sockets.value(nsp)) {
        return existing;
    }
    auto *socket = new SocketIoSocket(*this, nsp, auth);
    _sockets.insert(nsp, socket);
    return socket;
}

void SocketIoManager::forget(const QString &nsp, const SocketIoSocket *socket)
{
    auto it = _sockets.find(nsp);
    if (it != _sockets.end() && it.value() == socket) {
        _sockets.erase(it);
    }
}

void SocketIoManager::open()
{
    if (_readyState != ReadyState::closed) {
        return;
    }
    _skipReconnect = false;
    _openTransport();
}

void SocketIoManager::_engage(SocketIoSocket *socket)
{
    if (!_engaged.contains(socket)) {
        _engaged.append(socket);
    }
}

void SocketIoManager::_release(SocketIoSocket *socket)
{
    _engaged.removeAll(socket);
    _engaged.removeAll(nullptr);
    if (_engaged.isEmpty()) {
        _closeForGood();
    }
}

void SocketIoManager::_openTransport()
{
    _closeTransport();
    _readyState = ReadyState::opening;
    const quint64 generation = _transportGeneration;
    _transport = new WebSocketConnection(kIncomingMessageBytes, this);
    connect(_transport, &WebSocketConnection::textMessageReceived, this, [this, generation](const std::string &message) {
        if (generation == _transportGeneration) {
            _handleEnginePacket(message);
        }
    });
    connect(_transport, &WebSocketConnection::binaryMessageReceived, this, [this, generation](const QByteArray &message) {
        if (generation == _transportGeneration) {
            _onBinaryMessage(message);
        }
    });
    connect(_transport, &WebSocketConnection::disconnected, this, [this, generation] {
        if (generation != _transportGeneration) {
            return;
        }
        if (_handshakeDone) {
            _onTransportClosed(QStringLiteral("transport close"));
        } else {
            _onOpenFailed(QStringLiteral("websocket error"));
        }
    });
    QPointer<SocketIoManager> guard(this);
    _openTimer = _scheduler.after(_options.timeout, [guard, generation] {
        if (guard && generation == guard->_transportGeneration && guard->_readyState == ReadyState::opening) {
            guard->_onOpenFailed(QStringLiteral("timeout"));
        }
    });
    _transport->open(engineUrl(_origin, _options.path));
}

void SocketIoManager::_onBinaryMessage(const QByteArray &message)
{
    if (!_binaryPacket) {
        return; // Engine.IO binary data outside a socket.io binary packet carries nothing here
    }
    _binaryPacketBytes += message.size();
    if (_binaryPacketBytes > kIncomingMessageBytes) {
        // One packet is one message, however many frames carry it.
        safeDebugLog("socket-io-binary-packet-too-large");
        _onTransportClosed(QStringLiteral("parse error"));
        return;
    }
    _attachments.emplace_back(message.begin(), message.end());
    if (static_cast<int>(_attachments.size()) < _binaryPacket->attachments) {
        return;
    }
    SocketIoPacket packet = std::move(*_binaryPacket);
    _binaryPacket.reset();
    auto attachments = std::move(_attachments);
    _attachments.clear();
    if (!restoreBinary(*packet.data, attachments)) {
        safeDebugLog("socket-io-binary-packet");
        return;
    }
    packet.type = packet.type == SocketIoPacket::Type::binaryEvent ? SocketIoPacket::Type::event : SocketIoPacket::Type::ack;
    packet.attachments = 0;
    _deliver(std::move(packet));
}

void SocketIoManager::_deliver(SocketIoPacket packet)
{
    emit packetReceived(packet);
}

void SocketIoManager::_handleEnginePacket(const std::string &frame)
{
    if (frame.empty()) {
        return;
    }
    switch (frame[0]) {
    case '0': // open
        _handleOpen(frame);
        return;
    case '1': // close
        _onTransportClosed(QStringLiteral("transport close"));
        return;
    case '2': // ping
        if (!_handshakeDone) {
            return;
        }
        if (_transport) {
            _transport->sendText("3");
        }
        _armPingWatchdog();
        return;
    case '4': { // message
        if (!_handshakeDone) {
            return;
        }
        auto packet = SocketIoPacket::decode(std::string_view(frame).substr(1));
        if (!packet) {
            return;
        }
        if (packet->type == SocketIoPacket::Type::binaryEvent || packet->type == SocketIoPacket::Type::binaryAck) {
            // A new binary packet replaces one whose attachments never came.
            _binaryPacket = std::move(*packet);
            _binaryPacketBytes = static_cast<qint64>(frame.size());
            _attachments.clear();
            return;
        }
        _deliver(std::move(*packet));
        return;
    }
    default: // pong, upgrade and noop packets carry nothing for a websocket-only client
        return;
    }
}

void SocketIoManager::_handleOpen(const std::string &frame)
{
    if (_handshakeDone) {
        // One handshake per connection: a repeated one (valid or not) changes nothing, and the
        // namespaces are not connected a second time.
        safeDebugLog("socket-io-repeated-open");
        return;
    }
    const Json handshake = tryParseJson(std::string_view(frame).substr(1)).value_or(Json());
    if (!handshake.is_object()) {
        _onOpenFailed(QStringLiteral("invalid handshake"));
        return;
    }
    const auto readPositive = [&](const char *key, long long below) -> long long {
        const auto it = handshake.find(key);
        if (it != handshake.end() && it->is_number_integer()) {
            // Parsed text gives unsigned integers; read both kinds.
            const long long value = it->is_number_unsigned()
                                        ? static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), below))
                                        : it->get<long long>();
            if (value > 0 && value < below) {
                return value;
            }
        }
        return 0;
    };
    if (const long long interval = readPositive("pingInterval", 3'600'000)) {
        _pingInterval = std::chrono::milliseconds(std::max(interval, kMinHeartbeatMs));
    }
    if (const long long timeout = readPositive("pingTimeout", 3'600'000)) {
        _pingTimeout = std::chrono::milliseconds(std::max(timeout, kMinHeartbeatMs));
    }
    if (const long long announced = readPositive("maxPayload", std::numeric_limits<long long>::max())) {
        _maxPayload = std::max(announced, kMinOutgoingPayloadBytes);
    } else {
        _maxPayload = 0;
    }
    _handshakeDone = true;
    _readyState = ReadyState::open;
    _openTimer.cancel();
    _armPingWatchdog();
    const bool wasReconnecting = _reconnecting;
    const int attempt = _backoff.attempts();
    _reconnecting = false;
    _backoff.reset();
    QPointer<SocketIoManager> guard(this);
    emit opened();
    if (guard && wasReconnecting && _readyState == ReadyState::open) {
        emit reconnected(attempt);
    }
}

void SocketIoManager::_connectNotSent()
{
    if (_readyState != ReadyState::open) {
        return;
    }
    // Left alone, the namespace would wait for an answer to a CONNECT that never went out.
    safeDebugLog("socket-io-connect-not-sent");
    QPointer<SocketIoManager> guard(this);
    emit errorOccurred(QStringLiteral("connect not sent"));
    if (guard) {
        _onTransportClosed(QStringLiteral("transport error"));
    }
}

void SocketIoManager::_armPingWatchdog()
{
    const quint64 generation = _transportGeneration;
    QPointer<SocketIoManager> guard(this);
    _pingWatchdog = _scheduler.after(_pingInterval + _pingTimeout, [guard, generation] {
        if (guard && generation == guard->_transportGeneration) {
            guard->_onTransportClosed(QStringLiteral("ping timeout"));
        }
    });
}

void SocketIoManager::_onTransportClosed(const QString &reason)
{
    if (_readyState == ReadyState::closed) {
        return;
    }
    if (!_handshakeDone) {
        // Closed before its OPEN: this attempt failed, and the next one must still be scheduled.
        _onOpenFailed(reason);
        return;
    }
    _closeTransport();
    _backoff.reset();
    _readyState = ReadyState::closed;
    QPointer<SocketIoManager> guard(this);
    emit closed(reason);
    if (guard && _options.reconnection && !_skipReconnect) {
        _reconnect();
    }
}

void SocketIoManager::_onOpenFailed(const QString &message)
{
    _closeTransport();
    _readyState = ReadyState::closed;
    // The attempt is over: whatever comes next must be able to schedule another one.
    const bool wasReconnecting = std::exchange(_reconnecting, false);
    QPointer<SocketIoManager> guard(this);
    emit errorOccurred(message);
    if (guard && wasReconnecting) {
        emit reconnectError(message);
    }
    if (!guard || !_options.reconnection || _skipReconnect) {
        return;
    }
    if (wasReconnecting || _backoff.attempts() == 0) {
        _reconnect();
    }
}

void SocketIoManager::_reconnect()
{
    if (_reconnecting || _skipReconnect || _readyState != ReadyState::closed) {
        return;
    }
    if (_options.reconnectionAttempts >= 0 && _backoff.attempts() >= _options.reconnectionAttempts) {
        _backoff.reset();
        emit reconnectFailed();
        return;
    }
    const auto delay = _backoff.next();
    _reconnecting = true;
    QPointer<SocketIoManager> guard(this);
    _reconnectTimer = _scheduler.after(delay, [guard] {
        if (!guard || guard->_skipReconnect) {
            return;
        }
        emit guard->reconnectAttempt(guard->_backoff.attempts());
        if (!guard || guard->_skipReconnect) {
            return;
        }
        guard->_openTransport();
    });
}

bool SocketIoManager::_send(const SocketIoPacket &packet)
{
    if (_readyState != ReadyState::open || !_transport) {
        return false;
    }
    std::vector<Bytes> attachments;
    std::string text = "4";
    const bool mayCarryBinary =
        packet.data && (packet.type == SocketIoPacket::Type::event || packet.type == SocketIoPacket::Type::ack);
    if (mayCarryBinary && containsBinary(*packet.data)) {
        SocketIoPacket outgoing = packet;
        attachments = extractBinary(*outgoing.data);
        outgoing.type = outgoing.type == SocketIoPacket::Type::event ? SocketIoPacket::Type::binaryEvent
                                                                     : SocketIoPacket::Type::binaryAck;
        outgoing.attachments = static_cast<int>(attachments.size());
        text += outgoing.encode();
    } else {
        text += packet.encode();
    }
    if (_maxPayload > 0) {
        // The server closes a connection that sends more than it accepts; refuse instead.
        auto size = static_cast<qint64>(text.size());
        for (const Bytes &attachment : attachments) {
            size = std::max<qint64>(size, static_cast<qint64>(attachment.size()));
        }
        if (size > _maxPayload) {
            safeDebugLog("socket-io-packet-too-large");
            return false;
        }
    }
    _transport->sendText(text);
    for (const Bytes &attachment : attachments) {
        _transport->sendBinary(
            QByteArrayView(reinterpret_cast<const char *>(attachment.data()), static_cast<qsizetype>(attachment.size())));
    }
    return true;
}

void SocketIoManager::_closeTransport()
{
    ++_transportGeneration;
    _openTimer.cancel();
    _pingWatchdog.cancel();
    _handshakeDone = false;
    _binaryPacket.reset();
    _binaryPacketBytes = 0;
    _attachments.clear();
    if (_transport) {
        WebSocketConnection *transport = std::exchange(_transport, nullptr);
        transport->disconnect(this);
        transport->abort();
        transport->deleteLater();
    }
}

void SocketIoManager::_closeForGood()
{
    _skipReconnect = true;
    _reconnecting = false;
    _reconnectTimer.cancel();
    if (_readyState == ReadyState::open && _transport) {
        _transport->sendText("1");
        _releaseTransportGracefully();
    }
    if (_readyState != ReadyState::open) {
        // Nothing was established: the attempt just ends, it did not fail.
        _closeTransport();
        _readyState = ReadyState::closed;
        return;
    }
    _onTransportClosed(QStringLiteral("forced close"));
}

void SocketIoManager::_releaseTransportGracefully()
{
    // Aborting would drop frames still in the write buffer (the last "unsubscribe", the
    // DISCONNECT packet). The socket is let go instead: it closes after flushing and deletes
    // itself, even if this manager is gone by then.
    WebSocketConnection *transport = std::exchange(_transport, nullptr);
    ++_transportGeneration;
    transport->disconnect(this);
    // Owned by the application meanwhile, so that one still closing when it quits is freed too.
    transport->setParent(QCoreApplication::instance());
    connect(transport, &WebSocketConnection::disconnected, transport, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(2), transport, [transport] {
        transport->abort();
        transport->deleteLater();
    });
    transport->close();
}

} // namespace socketio
