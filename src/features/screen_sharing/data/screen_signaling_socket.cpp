/*
 * Implements the screen-share socket interface by handing each operation to an owned
 * SocketIoEventPeer. The concrete class is private to this source, so callers reach it only
 * through the factory at the end and depend on the interface alone.
 */
#include "features/screen_sharing/data/screen_signaling_socket.h"

#include "core/realtime/socket_io_event_peer.h"

namespace {

class SocketIoScreenSignalingSocket final : public ScreenSignalingSocket {
public:
    SocketIoScreenSignalingSocket(std::shared_ptr<socketio::SocketIoClient> client, const QUrl &namespaceUrl,
                                  const socketio::SocketIoOptions &options)
        : _peer(std::move(client), namespaceUrl, options)
    {
    }

    void connect() override { _peer.connect(); }
    // Registers through onSized because a Handler takes the payload's size on the wire as well as
    // the payload.
    void on(const QString &event, Handler handler) override { _peer.onSized(event, std::move(handler)); }
    [[nodiscard]] bool isConnected() const override { return _peer.isConnected(); }
    async::SharedFuture<Json> emitWithAck(const QString &event, const Json &body,
                                          std::chrono::milliseconds timeout) override
    {
        return _peer.emitWithAck(event, body, timeout);
    }
    void dispose() override { _peer.dispose(); }

private:
    SocketIoEventPeer _peer;
};

} // namespace

// Each call makes a separate socket owned by the caller, while the client pointer is shared.
std::unique_ptr<ScreenSignalingSocket> createScreenSignalingSocket(const std::shared_ptr<socketio::SocketIoClient> &client,
                                                                   const QUrl &namespaceUrl,
                                                                   const socketio::SocketIoOptions &options)
{
    return std::make_unique<SocketIoScreenSignalingSocket>(client, namespaceUrl, options);
}
