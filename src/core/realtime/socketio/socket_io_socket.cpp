/*
 * Runs one namespace's session over the connection that the manager shares between namespaces.
 * Connecting subscribes to the manager's signals; when the connection opens, a CONNECT goes out,
 * and the server's reply marks the socket connected and flushes the packets buffered until then.
 * _active means the socket wants the connection, _connected that the server has accepted the
 * namespace, and the two change separately. Emits that expect an answer are kept by id, with one
 * timer serving their deadlines. Promises and signals can run outside code that emits again or
 * deletes the socket, so state is updated before they fire.
 */
#include "core/realtime/socketio/socket_io_socket.h"

#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "core/realtime/socketio/socket_io_manager.h"

#include <QPointer>

#include <optional>

namespace socketio {

namespace {

// What waiting acknowledgements are rejected with when the session ends or the socket is
// destroyed, as distinct from a timeout or a refused emit.
class SocketDisconnectedError : public std::runtime_error {
public:
    SocketDisconnectedError() : std::runtime_error("socket has been disconnected") {}
};

// An array is spread into separate arguments: "move" with [1,2] gives ["move",1,2], while {"x":1}
// is appended whole. To send an array as a single argument, wrap it in another one.
Json eventData(const QString &event, const Json &arguments)
{
    Json data = Json::array({event.toStdString()});
    if (arguments.is_array()) {
        for (const auto &argument : arguments) {
            data.push_back(argument);
        }
    } else {
        data.push_back(arguments);
    }
    return data;
}

} // namespace

// Reads the CONNECT payload for the connection that was open when it started; a result that
// arrives after that connection went (or after the socket left) is dropped.
QCoro::Task<void> SocketIoSocket::_connectWithFreshAuth(QPointer<SocketIoSocket> socket, quint64 transportGeneration,
                                                      AuthSource source)
{
    auto outcome = co_await async::attempt(async::invokeTask(source));
    // The generation test matters when the connection was replaced during the wait: the new one's
    // opening has started its own read, and going on here would send a second CONNECT with older
    // auth.
    if (!socket || !socket->isActive() || socket->isConnected() ||
        socket->manager()._transportGenerationNow() != transportGeneration ||
        socket->manager().readyState() != SocketIoManager::ReadyState::open) {
        co_return;
    }
    if (outcome.failed()) {
        safeDebugLog("socket-io-auth", outcome.error());
        // Detached before the signal, so a listener sees an inactive socket and can call
        // connectToNamespace again from its handler.
        socket->_detach();
        emit socket->connectError(QStringLiteral("auth unavailable"), Json());
        co_return;
    }
    socket->_connectWith(outcome.value());
}

// The manager is the QObject parent, so the socket cannot outlive the reference it keeps. The
// namespace is also held as UTF-8 for comparison with each incoming packet.
SocketIoSocket::SocketIoSocket(SocketIoManager &manager, QString nsp, Json auth)
    : QObject(&manager), _manager(manager), _nsp(std::move(nsp)), _nspText(_nsp.toStdString()), _auth(std::move(auth))
{
}

SocketIoSocket::~SocketIoSocket()
{
    for (auto &connection : _managerConnections) {
        QObject::disconnect(connection);
    }
    // Ends the waits in emitWithAck, which would otherwise have nobody left to settle them.
    _failPendingAcks();
}

void SocketIoSocket::connectToNamespace()
{
    if (_connected) {
        return;
    }
    // Subscribes once per activation; a second call while still waiting for the server must not
    // double the signal connections. _engage is paired with the _release in _detach.
    if (!_active) {
        _active = true;
        _managerConnections = {
            connect(&_manager, &SocketIoManager::opened, this, &SocketIoSocket::_onManagerOpen),
            connect(&_manager, &SocketIoManager::packetReceived, this, &SocketIoSocket::_onPacket),
            connect(&_manager, &SocketIoManager::errorOccurred, this, &SocketIoSocket::_onManagerError),
            connect(&_manager, &SocketIoManager::closed, this, &SocketIoSocket::_onManagerClose),
            connect(&_manager, &SocketIoManager::reconnectAttempt, this, &SocketIoSocket::reconnectAttempt),
        };
        _manager._engage(this);
    }
    // During a reconnection the manager opens by itself after its back-off, and the opened signal
    // then leads to the CONNECT.
    if (!_manager.isReconnecting()) {
        _manager.open();
    }
    // When another namespace has already opened the connection, its opened signal has passed, so
    // the CONNECT is started directly.
    if (_manager.readyState() == SocketIoManager::ReadyState::open) {
        _onManagerOpen();
    }
}

// DISCONNECT goes out before _detach, because releasing the last socket closes the connection.
// Detaching before _onClose cuts the manager's closed signal off, so listeners hear one
// disconnection, with the client's reason.
void SocketIoSocket::disconnectFromNamespace()
{
    const bool wasConnected = _connected;
    if (wasConnected) {
        _manager._send(SocketIoPacket{SocketIoPacket::Type::disconnect, _nspText, std::nullopt, std::nullopt});
    }
    _detach();
    if (wasConnected) {
        _onClose(QStringLiteral("io client disconnect"));
    }
}

// True means handed to the manager or, before the namespace is connected, merely buffered; a
// buffered packet can still be refused when it is flushed.
bool SocketIoSocket::emitEvent(const QString &event, const Json &arguments)
{
    return _send(SocketIoPacket{SocketIoPacket::Type::event, _nspText, std::nullopt, eventData(event, arguments)});
}

QCoro::Task<Json> SocketIoSocket::emitWithAck(const QString &event, const Json &arguments, std::chrono::milliseconds timeout)
{
    const quint64 id = _nextAckId++;
    auto promise = std::make_shared<async::SharedPromise<Json>>();
    _pendingAcks.emplace(id, promise);
    // The deadline counts from the emit, so time spent in the buffer uses it up. A negative
    // timeout is treated as zero.
    const async::Millis deadline = _manager.scheduler().monotonicNow() + std::max(timeout, std::chrono::milliseconds(0));
    _ackDeadlines.emplace(id, deadline);
    _armAckDeadline(deadline);
    // A refused packet gets no answer, so its entries are removed before the promise is rejected.
    // The timer may stay armed; when it fires, _failDueAcks looks at what is left.
    if (!_send(SocketIoPacket{SocketIoPacket::Type::event, _nspText, id, eventData(event, arguments)})) {
        _pendingAcks.erase(id);
        _ackDeadlines.erase(id);
        promise->reject(std::make_exception_ptr(SocketIoEmitRefused()));
    }
    const auto future = promise->future();
    // The result is the whole argument array of the acknowledgement. Nothing after this wait
    // touches the socket, which may be gone by then.
    Json result = co_await future;
    co_return result;
}

void SocketIoSocket::_armAckDeadline(async::Millis deadline)
{
    // One timer serves all deadlines and is set for the earliest. If it is due at 5000, a deadline
    // of 8000 leaves it alone and one of 3000 re-arms it.
    if (_ackTimer.isActive() && _ackTimerDeadline <= deadline) {
        return;
    }
    _ackTimerDeadline = deadline;
    const async::Millis now = _manager.scheduler().monotonicNow();
    QPointer<SocketIoSocket> guard(this);
    _ackTimer = _manager.scheduler().after(std::max(deadline - now, async::Millis(0)), [guard] {
        if (guard) {
            guard->_failDueAcks();
        }
    });
}

void SocketIoSocket::_failDueAcks()
{
    const async::Millis now = _manager.scheduler().monotonicNow();
    std::vector<std::shared_ptr<async::SharedPromise<Json>>> due;
    std::optional<async::Millis> next;
    for (auto it = _ackDeadlines.begin(); it != _ackDeadlines.end();) {
        // With now at 5000 and deadlines 4000, 7000 and 6000, the first is due and next ends up as
        // 6000. A deadline equal to now counts as due.
        if (it->second > now) {
            next = next ? std::min(*next, it->second) : it->second;
            ++it;
            continue;
        }
        if (auto pending = _pendingAcks.find(it->first); pending != _pendingAcks.end()) {
            due.push_back(pending->second);
            _pendingAcks.erase(pending);
        }
        it = _ackDeadlines.erase(it);
    }
    if (next) {
        _armAckDeadline(*next);
    }
    // Rejected last: a waiter may emit again (or let go of this socket) when it hears.
    for (const auto &pending : due) {
        pending->reject(std::make_exception_ptr(SocketIoAckTimeout()));
    }
}

// Ends the subscription and gives up the manager, but leaves _connected alone: callers note it
// beforehand and run _onClose themselves. Signals are cut before _release, which may close the
// connection.
void SocketIoSocket::_detach()
{
    if (!_active) {
        return;
    }
    _active = false;
    for (auto &connection : _managerConnections) {
        QObject::disconnect(connection);
    }
    _managerConnections.clear();
    _manager._release(this);
}

void SocketIoSocket::_onManagerOpen()
{
    _sendConnect();
}

// Runs for each opening of the connection, reconnections included, so an auth source is asked
// again every time. The coroutine gets its own copy of the source and a guarded pointer, as the
// socket may be deleted meanwhile.
void SocketIoSocket::_sendConnect()
{
    if (!_authSource) {
        _connectWith(_auth);
        return;
    }
    async::spawn(_connectWithFreshAuth(QPointer<SocketIoSocket>(this), _manager._transportGenerationNow(), _authSource));
}

void SocketIoSocket::_connectWith(const Json &auth)
{
    SocketIoPacket packet{SocketIoPacket::Type::connect, _nspText, std::nullopt, std::nullopt};
    // Empty or non-object auth is left out, so the text is just 0/realtime, for that namespace.
    if (auth.is_object() && !auth.empty()) {
        packet.data = auth;
    }
    if (!_manager._send(packet)) {
        _manager._connectNotSent();
    }
}

void SocketIoSocket::_onManagerError(const QString &message)
{
    // A connected socket learns of a lost connection through the closed signal instead.
    if (!_connected) {
        emit connectError(message, Json());
    }
}

void SocketIoSocket::_onManagerClose(const QString &reason)
{
    _onClose(reason);
}

void SocketIoSocket::_onPacket(const SocketIoPacket &packet)
{
    // The manager's signal reaches the sockets of all its namespaces, so each picks out its own
    // packets.
    if (packet.nsp != _nspText) {
        return;
    }
    switch (packet.type) {
    case SocketIoPacket::Type::connect: {
        if (_connected) {
            return; // one CONNECT per connection; a repeated one must not report it twice
        }
        const auto sid = packet.data ? packet.data->find("sid") : Json::const_iterator{};
        // data is tested first: without it, sid is a default iterator that must not be compared.
        // The socket stays active after this error.
        if (!packet.data || sid == packet.data->end() || !sid->is_string()) {
            emit connectError(QStringLiteral("invalid connect packet"), Json());
            return;
        }
        _connected = true;
        _sessionId = QString::fromStdString(sid->get<std::string>());
        // Moved to a local so that a waiter emitting during the loop cannot disturb it; with
        // _connected already set, such an emit bypasses the buffer. Flushing before connected()
        // puts the queued packets ahead of whatever its listeners send.
        auto buffered = std::move(_sendBuffer);
        _sendBuffer.clear();
        QPointer<SocketIoSocket> guard(this);
        for (const auto &queued : buffered) {
            if (!guard) {
                return; // a refused emit's waiter let go of the socket
            }
            if (_manager._send(queued)) {
                continue;
            }
            safeDebugLog("socket-io-buffered-emit");
            // The emit was accepted into the buffer earlier, so its waiter learns of the refusal
            // here. Both entries go first, since rejecting may delete the socket.
            if (queued.id) {
                _ackDeadlines.erase(*queued.id);
                if (auto it = _pendingAcks.find(*queued.id); it != _pendingAcks.end()) {
                    auto pending = it->second;
                    _pendingAcks.erase(it);
                    pending->reject(std::make_exception_ptr(SocketIoEmitRefused()));
                }
            }
        }
        if (guard) {
            emit connected();
        }
        return;
    }
    case SocketIoPacket::Type::event:
    case SocketIoPacket::Type::binaryEvent: {
        if (!_connected || !packet.data) {
            return;
        }
        const Json &data = *packet.data;
        // ["move",{"x":1}] is split into the event "move" and the arguments [{"x":1}]. Its
        // argumentBytes are 6 and 7, so payloadBytes is 7; an event without arguments reports 0.
        Json arguments(data.begin() + 1, data.end());
        const QString event = QString::fromStdString(data[0].get<std::string>());
        QPointer<SocketIoSocket> guard(this);
        const auto payloadBytes =
            static_cast<qsizetype>(packet.argumentBytes.size() > 1 ? packet.argumentBytes[1] : 0);
        emit eventReceived(event, arguments, payloadBytes);
        if (guard && packet.id) {
            _answer(event, arguments, *packet.id);
        }
        return;
    }
    case SocketIoPacket::Type::ack:
    case SocketIoPacket::Type::binaryAck: {
        if (!packet.id || !packet.data) {
            return;
        }
        auto it = _pendingAcks.find(*packet.id);
        // An answer that comes after its deadline finds no entry and is ignored. The entry is
        // removed before resolving, so an id settles once.
        if (it != _pendingAcks.end()) {
            auto pending = it->second;
            _pendingAcks.erase(it);
            _ackDeadlines.erase(*packet.id);
            pending->resolve(*packet.data);
        }
        return;
    }
    case SocketIoPacket::Type::disconnect: {
        const bool wasConnected = _connected;
        // The server ended this namespace, so the socket no longer follows the manager's
        // reconnections until connectToNamespace is called again.
        _detach();
        if (wasConnected) {
            _onClose(QStringLiteral("io server disconnect"));
        }
        return;
    }
    case SocketIoPacket::Type::connectError: {
        const bool wasConnected = _connected;
        QPointer<SocketIoSocket> guard(this);
        // A refusal also deactivates the socket; it does not retry by itself when the connection
        // reopens.
        _detach();
        if (wasConnected) {
            // Refused while connected: the namespace is gone, and whoever watches must hear it.
            _onClose(QStringLiteral("io server disconnect"));
            if (!guard) {
                return;
            }
        }
        QString message = QStringLiteral("connect error");
        Json data;
        if (packet.data) {
            if (auto m = packet.data->find("message"); m != packet.data->end() && m->is_string()) {
                message = QString::fromStdString(m->get<std::string>());
            }
            if (auto d = packet.data->find("data"); d != packet.data->end()) {
                data = *d;
            }
        }
        emit connectError(message, data);
        return;
    }
    }
}

// An answer is sent even without a responder or after it throws, as an empty array, so the server
// is not left waiting. A responder's "ok" becomes ["ok"], while [1,2] is used as it is.
void SocketIoSocket::_answer(const QString &event, const Json &arguments, quint64 id)
{
    Json answer = Json::array();
    if (_ackResponder) {
        try {
            Json given = _ackResponder(event, arguments);
            answer = given.is_array() ? std::move(given) : Json::array({std::move(given)});
        } catch (...) {
            safeDebugLogCurrentException("socket-io-ack-responder");
        }
    }
    // Checked again because the responder may have disconnected the socket.
    if (_connected) {
        _manager._send(SocketIoPacket{SocketIoPacket::Type::ack, _nspText, id, std::move(answer)});
    }
}

// Clearing _connected before the signal limits disconnected to once per session. Acknowledgements
// fail even if the namespace was not connected yet, whereas packets in _sendBuffer stay queued.
void SocketIoSocket::_onClose(const QString &reason)
{
    const bool wasConnected = _connected;
    _connected = false;
    _sessionId.clear();
    _failPendingAcks();
    if (wasConnected) {
        emit disconnected(reason);
    }
}

bool SocketIoSocket::_send(SocketIoPacket packet)
{
    if (_connected) {
        return _manager._send(packet);
    }
    // A full buffer refuses the new packet and keeps the older ones, so the order of those already
    // accepted holds.
    if (_sendBuffer.size() >= maxBufferedPackets) {
        safeDebugLog("socket-io-send-buffer-full");
        return false;
    }
    _sendBuffer.push_back(std::move(packet));
    return true;
}

void SocketIoSocket::_failPendingAcks()
{
    // Taken out of the member first: a waiter that emits again on rejection adds to the fresh map,
    // not to the one being walked.
    auto pending = std::move(_pendingAcks);
    _pendingAcks.clear();
    _ackDeadlines.clear();
    for (auto &[id, promise] : pending) {
        promise->reject(std::make_exception_ptr(SocketDisconnectedError()));
    }
}

} // namespace socketio
