/*
 * Runs the island channel over one socket at a time. connect() replaces the socket, registers the
 * handlers and returns a generation number that is stamped on the messages of that socket. Inbound
 * events pass the currency check, are decoded where they carry data, and are then published to
 * subscribers. Outbound calls go through _emit(), which drops them when there is no socket or the
 * transport is disposed.
 */
#include "features/island_presence/data/socket_io_island_session_transport.h"

#include "core/config/socket_helpers.h"
#include "core/realtime/socketio/socket_io_options.h"
#include "features/island_presence/data/island_session_decoder.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

namespace {

const QString kNamespace = QStringLiteral("island-session");

// The "code" of a payload object, when it is a valid failure code.
std::optional<QString> safeErrorCode(const Json &payload)
{
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto code = payload.find("code");
    if (code == payload.end() || !IslandSessionDecoder::isFailureCode(*code)) {
        return std::nullopt;
    }
    // The code is known to be a string here, so the conversion cannot throw.
    return QString::fromStdString(code->get<std::string>());
}

// The code inside "data" wins over one on the payload itself, and the fixed code is the last
// resort. For example a data code of ROOM_CLOSED is returned as it is, while a lower-case one
// fails the check and the search goes on.
QString connectErrorCode(const Json &payload)
{
    if (payload.is_object()) {
        if (const auto data = payload.find("data"); data != payload.end()) {
            if (auto code = safeErrorCode(*data)) {
                return *code;
            }
        }
    }
    return safeErrorCode(payload).value_or(QStringLiteral("SESSION_CONNECT_FAILED"));
}

} // namespace

SocketIoIslandSessionTransport::SocketIoIslandSessionTransport(ClientIdentity identity,
                                                               IslandSessionSocketPeerFactory peerFactory)
    : _identity(std::move(identity)), _peerFactory(std::move(peerFactory))
{
}

SocketIoIslandSessionTransport::~SocketIoIslandSessionTransport()
{
    dispose();
}

quint64 SocketIoIslandSessionTransport::connect(const QString &token, const QString &webSocketOrigin)
{
    if (_disposed) {
        throw StateError("Island session transport is disposed.");
    }
    // The old socket is closed before the new generation is drawn, so at most one socket is held
    // at a time.
    _replaceSocket();
    const quint64 generation = ++_generation;

    socketio::SocketIoOptions options;
    options.reconnection = true;
    options.forceNew = false;
    options.auth = vantrelSocketAuth(token, _identity);
    options.withCredentials = token == QStringView(kVantrelWebSessionMarker);
    _peer = _peerFactory(QUrl(vantrelSocketNamespaceUrl(webSocketOrigin, kNamespace)), options);
    IslandSessionSocketPeer *peer = _peer.get();
    // Handlers are registered before connecting, so that no early event is missed.
    _listen(peer, generation);
    peer->connect();
    return generation;
}

void SocketIoIslandSessionTransport::join(const QString &islandId, bool visible)
{
    _emit(QStringLiteral("session.join"), Json{{"islandId", utf16::toUtf8(islandId)}, {"visible", visible}});
}

void SocketIoIslandSessionTransport::leave(const QString &islandId)
{
    _emit(QStringLiteral("session.leave"), Json{{"islandId", utf16::toUtf8(islandId)}});
}

void SocketIoIslandSessionTransport::move(const IslandCoPresencePoint &point)
{
    _emit(QStringLiteral("avatar.move"), Json{{"position", Json{{"x", point.x}, {"y", point.y}}}});
}

void SocketIoIslandSessionTransport::setVisibility(bool visible)
{
    _emit(QStringLiteral("session.visibility"), Json{{"visible", visible}});
}

void SocketIoIslandSessionTransport::disconnect()
{
    // Raising the generation makes the old socket's messages outdated even for code that only
    // compares numbers. Unlike dispose(), this leaves the transport ready for another connect().
    ++_generation;
    _replaceSocket();
}

void SocketIoIslandSessionTransport::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _replaceSocket();
}

void SocketIoIslandSessionTransport::_replaceSocket()
{
    // The member is emptied before the peer is disposed. An event the peer fires while closing
    // then fails _isCurrent() and is not published; in connect() and dispose() the generation has
    // not changed at that point, so the pointer is what stops it.
    if (auto peer = std::exchange(_peer, nullptr)) {
        peer->dispose();
    }
}

void SocketIoIslandSessionTransport::_emit(const QString &event, const Json &payload)
{
    if (_peer && !_disposed) {
        _peer->send(event, payload);
    }
}

// Both tests are needed: a new peer may be allocated at the address of an old one, which only the
// generation tells apart, and a socket being closed may still have the current generation, which
// only the pointer reveals.
bool SocketIoIslandSessionTransport::_isCurrent(const IslandSessionSocketPeer *peer, quint64 generation) const
{
    return !_disposed && _peer.get() == peer && _generation == generation;
}

void SocketIoIslandSessionTransport::_addIfCurrent(const IslandSessionSocketPeer *peer, quint64 generation,
                                                   const IslandSessionTransportMessage &message)
{
    if (_isCurrent(peer, generation)) {
        publish(message);
    }
}

// The handlers capture the peer as a raw pointer, which may dangle in a late callback. It must
// only be compared until _isCurrent() has confirmed that it is still the owned one.
void SocketIoIslandSessionTransport::_listen(IslandSessionSocketPeer *peer, quint64 generation)
{
    peer->on(QStringLiteral("connect"), [this, peer, generation](const Json &) {
        _addIfCurrent(peer, generation, IslandSessionTransportConnected{generation});
    });
    peer->on(QStringLiteral("disconnect"), [this, peer, generation](const Json &) {
        _addIfCurrent(peer, generation, IslandSessionTransportDisconnected{generation});
    });
    // The order of the tests matters, because active() may be called only on the current peer.
    peer->on(QStringLiteral("connect_error"), [this, peer, generation](const Json &payload) {
        // While the socket is still active the client library retries on its own.
        if (!_isCurrent(peer, generation) || peer->active()) {
            return;
        }
        publish(IslandSessionTransportFailure{generation, connectErrorCode(payload)});
    });

    // Builds a handler around one decoder function. Publishing happens outside the try block, so a
    // FormatError thrown by a subscriber is not mistaken for a bad payload.
    const auto decoded = [this, peer, generation](auto decode) {
        return [this, peer, generation, decode](const Json &payload) {
            if (!_isCurrent(peer, generation)) {
                return;
            }
            std::optional<IslandSessionTransportMessage> message;
            try {
                message = decode(payload, generation);
            } catch (const FormatError &) {
                return; // a payload that breaks its contract is dropped silently
            }
            publish(*message);
        };
    };
    peer->on(QStringLiteral("session.snapshot"), decoded(&IslandSessionDecoder::snapshot));
    peer->on(QStringLiteral("session.member.updated"), decoded(&IslandSessionDecoder::memberUpdated));
    peer->on(QStringLiteral("avatar.moved"), decoded(&IslandSessionDecoder::avatarMoved));
    peer->on(QStringLiteral("session.control.updated"), decoded(&IslandSessionDecoder::controlUpdated));
    peer->on(QStringLiteral("error"), [this, peer, generation](const Json &payload) {
        if (!_isCurrent(peer, generation)) {
            return;
        }
        // An error without a valid code is ignored, whereas a final connect_error falls back to a
        // fixed code.
        if (auto code = safeErrorCode(payload)) {
            publish(IslandSessionTransportFailure{generation, std::move(*code)});
        }
    });
}
