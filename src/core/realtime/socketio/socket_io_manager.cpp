#include "core/realtime/socketio/socket_io_manager.h"

#include "core/realtime/socketio/socket_io_socket.h"
#include "shared/json/json_parse.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace socketio {
namespace {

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
    _transport = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(_transport, &QWebSocket::textMessageReceived, this, [this, generation](const QString &message) {
        if (generation == _transportGeneration) {
            _onTextMessage(message);
        }
    });
    connect(_transport, &QWebSocket::disconnected, this, [this, generation] {
        if (generation != _transportGeneration) {
            return;
        }
        if (_handshakeDone) {
            _onTransportClosed(QStringLiteral("transport close"));
        } else {
            _onOpenFailed(QStringLiteral("websocket error"));
        }
    });
    connect(_transport, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, generation](QAbstractSocket::SocketError) {
        if (generation == _transportGeneration && !_handshakeDone) {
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

void SocketIoManager::_onTextMessage(const QString &message)
{
    _handleEnginePacket(message.toStdString());
}

void SocketIoManager::_handleEnginePacket(const std::string &frame)
{
    if (frame.empty()) {
        return;
    }
    switch (frame[0]) {
    case '0': { // open
        const Json handshake = tryParseJson(std::string_view(frame).substr(1)).value_or(Json());
        if (!handshake.is_object()) {
            _onOpenFailed(QStringLiteral("invalid handshake"));
            return;
        }
        const auto readMs = [&](const char *key, std::chrono::milliseconds fallback) {
            const auto it = handshake.find(key);
            if (it != handshake.end() && it->is_number_integer()) {
                const auto value = it->get<long long>();
                if (value > 0 && value < 3'600'000) {
                    return std::chrono::milliseconds(value);
                }
            }
            return fallback;
        };
        _pingInterval = readMs("pingInterval", _pingInterval);
        _pingTimeout = readMs("pingTimeout", _pingTimeout);
        _handshakeDone = true;
        _readyState = ReadyState::open;
        _openTimer.cancel();
        _armPingWatchdog();
        const bool wasReconnecting = _reconnecting;
        const int attempt = _backoff.attempts();
        _reconnecting = false;
        _backoff.reset();
        emit opened();
        if (wasReconnecting) {
            emit reconnected(attempt);
        }
        return;
    }
    case '1': // close
        _onTransportClosed(QStringLiteral("transport close"));
        return;
    case '2': // ping
        if (_transport) {
            _transport->sendTextMessage(QStringLiteral("3"));
        }
        _armPingWatchdog();
        return;
    case '4': // message
        if (auto packet = SocketIoPacket::decode(frame.substr(1))) {
            emit packetReceived(*packet);
        }
        return;
    default: // pong, upgrade and noop packets carry nothing for a websocket-only client
        return;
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
    _closeTransport();
    _backoff.reset();
    _readyState = ReadyState::closed;
    emit closed(reason);
    if (_options.reconnection && !_skipReconnect) {
        _reconnect();
    }
}

void SocketIoManager::_onOpenFailed(const QString &message)
{
    _closeTransport();
    _readyState = ReadyState::closed;
    emit errorOccurred(message);
    if (_reconnecting) {
        _reconnecting = false;
        _reconnect();
        emit reconnectError(message);
    } else if (_options.reconnection && !_skipReconnect && _backoff.attempts() == 0) {
        _reconnect();
    }
}

void SocketIoManager::_reconnect()
{
    if (_reconnecting || _skipReconnect) {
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

void SocketIoManager::_send(const SocketIoPacket &packet)
{
    if (_readyState == ReadyState::open && _transport) {
        _transport->sendTextMessage(QLatin1Char('4') + QString::fromStdString(packet.encode()));
    }
}

void SocketIoManager::_closeTransport()
{
    ++_transportGeneration;
    _openTimer.cancel();
    _pingWatchdog.cancel();
    _handshakeDone = false;
    if (_transport) {
        QWebSocket *transport = std::exchange(_transport, nullptr);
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
        _transport->sendTextMessage(QStringLiteral("1"));
        _releaseTransportGracefully();
    }
    if (_readyState == ReadyState::closed) {
        _closeTransport();
        return;
    }
    _onTransportClosed(QStringLiteral("forced close"));
}

void SocketIoManager::_releaseTransportGracefully()
{
    // Aborting would drop frames still in the write buffer (the last "unsubscribe", the
    // DISCONNECT packet). The socket is let go instead: it closes after flushing and deletes
    // itself, even if this manager is gone by then.
    QWebSocket *transport = std::exchange(_transport, nullptr);
    ++_transportGeneration;
    transport->disconnect(this);
    transport->setParent(nullptr);
    connect(transport, &QWebSocket::disconnected, transport, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(2), transport, [transport] {
        transport->abort();
        transport->deleteLater();
    });
    transport->close();
}

} // namespace socketio
