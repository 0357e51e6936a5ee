/*
 * Adapts the general socket.io event peer to the narrow interface the island transport uses, by
 * forwarding each call to one owned peer. Keeping the class local means callers depend only on the
 * interface and the factory function.
 */
#include "features/island_presence/data/island_session_socket_peer.h"

#include "core/realtime/socket_io_event_peer.h"

namespace {

class SocketIoIslandSessionPeer final : public IslandSessionSocketPeer {
public:
    SocketIoIslandSessionPeer(std::shared_ptr<socketio::SocketIoClient> client, const QUrl &namespaceUrl,
                              const socketio::SocketIoOptions &options)
        : _peer(std::move(client), namespaceUrl, options)
    {
    }

    void connect() override { _peer.connect(); }
    void on(const QString &event, Handler handler) override { _peer.on(event, std::move(handler)); }
    // Never buffered: a move or join of a lost connection is stale by the time it reconnects.
    void send(const QString &event, const Json &payload) override { _peer.send(event, payload); }
    [[nodiscard]] bool active() const override { return _peer.isActive(); }
    void dispose() override { _peer.dispose(); }

private:
    SocketIoEventPeer _peer;
};

} // namespace

std::unique_ptr<IslandSessionSocketPeer> createIslandSessionSocketPeer(
    const std::shared_ptr<socketio::SocketIoClient> &client, const QUrl &namespaceUrl,
    const socketio::SocketIoOptions &options)
{
    // The client pointer is copied here and the copy moved into the event peer, so the caller's
    // own pointer stays usable for further peers.
    return std::make_unique<SocketIoIslandSessionPeer>(client, namespaceUrl, options);
}
