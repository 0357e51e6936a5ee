#include "core/realtime/socketio/socket_io_socket.h"

#include "base/async/shared_future.h"
#include "core/realtime/socketio/socket_io_manager.h"

#include <QPointer>

namespace socketio {

namespace {

class SocketDisconnectedError : public std::runtime_error {
public:
    SocketDisconnectedError() : std::runtime_error("socket has been disconnected") {}
};

} // namespace

SocketIoSocket::SocketIoSocket(SocketIoManager &manager, QString nsp, Json auth)
    : QObject(&manager), _manager(manager), _nsp(std::move(nsp)), _auth(std::move(auth))
{
}

SocketIoSocket::~SocketIoSocket()
{
    for (auto &connection : _managerConnections) {
        QObject::disconnect(connection);
    }
    _failPendingAcks();
}

void SocketIoSocket::connectToNamespace()
{
    if (_connected) {
        return;
    }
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
    if (!_manager.isReconnecting()) {
        _manager.open();
    }
    if (_manager.readyState() == SocketIoManager::ReadyState::open) {
        _onManagerOpen();
    }
}

void SocketIoSocket::disconnectFromNamespace()
{
    const bool wasConnected = _connected;
    if (wasConnected) {
        _manager._send(SocketIoPacket{SocketIoPacket::Type::disconnect, _nsp.toStdString(), std::nullopt, std::nullopt});
    }
    _detach();
    if (wasConnected) {
        _onClose(QStringLiteral("io client disconnect"));
    }
}

void SocketIoSocket::emitEvent(const QString &event, const Json &arguments)
{
    Json data = Json::array({event.toStdString()});
    if (arguments.is_array()) {
        for (const auto &argument : arguments) {
            data.push_back(argument);
        }
    } else {
        data.push_back(arguments);
    }
    _send(SocketIoPacket{SocketIoPacket::Type::event, _nsp.toStdString(), std::nullopt, std::move(data)});
}

QCoro::Task<Json> SocketIoSocket::emitWithAck(const QString &event, const Json &arguments, std::chrono::milliseconds timeout)
{
    const quint64 id = _nextAckId++;
    auto promise = std::make_shared<async::SharedPromise<Json>>();
    _pendingAcks.emplace(id, promise);
    QPointer<SocketIoSocket> guard(this);
    auto timer = _manager.scheduler().after(timeout, [guard, id] {
        if (!guard) {
            return;
        }
        auto it = guard->_pendingAcks.find(id);
        if (it != guard->_pendingAcks.end()) {
            auto pending = it->second;
            guard->_pendingAcks.erase(it);
            pending->reject(std::make_exception_ptr(SocketIoAckTimeout()));
        }
    });
    Json data = Json::array({event.toStdString()});
    for (const auto &argument : arguments.is_array() ? arguments : Json::array({arguments})) {
        data.push_back(argument);
    }
    _send(SocketIoPacket{SocketIoPacket::Type::event, _nsp.toStdString(), id, std::move(data)});
    // The timer lives in this frame: it is cancelled however the wait ends.
    const auto future = promise->future();
    Json result = co_await future;
    co_return result;
}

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

void SocketIoSocket::_sendConnect()
{
    SocketIoPacket packet{SocketIoPacket::Type::connect, _nsp.toStdString(), std::nullopt, std::nullopt};
    if (_auth.is_object() && !_auth.empty()) {
        packet.data = _auth;
    }
    _manager._send(packet);
}

void SocketIoSocket::_onManagerError(const QString &message)
{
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
    if (packet.nsp != _nsp.toStdString()) {
        return;
    }
    switch (packet.type) {
    case SocketIoPacket::Type::connect: {
        const auto sid = packet.data ? packet.data->find("sid") : Json::const_iterator{};
        if (!packet.data || sid == packet.data->end() || !sid->is_string()) {
            emit connectError(QStringLiteral("invalid connect packet"), Json());
            return;
        }
        _connected = true;
        _sessionId = QString::fromStdString(sid->get<std::string>());
        auto buffered = std::move(_sendBuffer);
        _sendBuffer.clear();
        for (const auto &queued : buffered) {
            _manager._send(queued);
        }
        emit connected();
        return;
    }
    case SocketIoPacket::Type::event: {
        if (!_connected) {
            return;
        }
        const Json &data = *packet.data;
        Json arguments(data.begin() + 1, data.end());
        emit eventReceived(QString::fromStdString(data[0].get<std::string>()), arguments);
        return;
    }
    case SocketIoPacket::Type::ack: {
        auto it = _pendingAcks.find(*packet.id);
        if (it != _pendingAcks.end()) {
            auto pending = it->second;
            _pendingAcks.erase(it);
            pending->resolve(*packet.data);
        }
        return;
    }
    case SocketIoPacket::Type::disconnect: {
        const bool wasConnected = _connected;
        _detach();
        if (wasConnected) {
            _onClose(QStringLiteral("io server disconnect"));
        }
        return;
    }
    case SocketIoPacket::Type::connectError: {
        _detach();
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

void SocketIoSocket::_send(SocketIoPacket packet)
{
    if (_connected) {
        _manager._send(packet);
    } else {
        _sendBuffer.push_back(std::move(packet));
    }
}

void SocketIoSocket::_failPendingAcks()
{
    auto pending = std::move(_pendingAcks);
    _pendingAcks.clear();
    for (auto &[id, promise] : pending) {
        promise->reject(std::make_exception_ptr(SocketDisconnectedError()));
    }
}

} // namespace socketio
