#pragma once

#include "core/config/client_identity.h"
#include "features/island_presence/data/island_session_socket_peer.h"
#include "features/island_presence/domain/island_session_transport.h"

#include <memory>

// The co-presence channel over the socket.io namespace "island-session". Every handler of a
// socket publishes only while that socket is the current one and its generation is current, so
// late callbacks of a replaced or closed socket fall silent.
class SocketIoIslandSessionTransport final : public IslandSessionTransport {
public:
    SocketIoIslandSessionTransport(ClientIdentity identity, IslandSessionSocketPeerFactory peerFactory);
    ~SocketIoIslandSessionTransport() override;

    quint64 connect(const QString &token, const QString &webSocketOrigin) override;
    void join(const QString &islandId, bool visible) override;
    void leave(const QString &islandId) override;
    void move(const IslandCoPresencePoint &point) override;
    void setVisibility(bool visible) override;
    void disconnect() override;
    void dispose() override;

    [[nodiscard]] quint64 generation() const { return _generation; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

private:
    void _replaceSocket();
    void _listen(IslandSessionSocketPeer *peer, quint64 generation);
    [[nodiscard]] bool _isCurrent(const IslandSessionSocketPeer *peer, quint64 generation) const;
    void _addIfCurrent(const IslandSessionSocketPeer *peer, quint64 generation,
                       const IslandSessionTransportMessage &message);
    void _emit(const QString &event, const Json &payload);

    ClientIdentity _identity;
    IslandSessionSocketPeerFactory _peerFactory;
    std::unique_ptr<IslandSessionSocketPeer> _peer;
    quint64 _generation = 0;
    bool _disposed = false;
};
