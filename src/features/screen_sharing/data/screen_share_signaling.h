#pragma once

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"
#include "core/config/client_identity.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "features/screen_sharing/data/screen_signaling_socket.h"
#include "shared/json/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

class ScreenLeaseClock;

// One inbound event of the screen-share namespace, or the local "disconnected".
struct ScreenSignalingEvent {
    QString event;
    Json data; // an object
    // A "screen.signal" over the size bound, delivered without its payload.
    bool oversized = false;
};

using ScreenSignalingTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

// One publish attempt's, watch attempt's or relay role's connection to the "screen-share"
// namespace: a fresh socket per connect (websocket, no reconnection, a connection of its own),
// every outbound message acknowledged through the send queue, every inbound event observed by the
// queue before listeners hear it. Every handler acts only while its connection is current (not
// disposed, same generation, same socket), so a replaced or dropped socket falls silent.
class SocketIoScreenShareSignaling final : public std::enable_shared_from_this<SocketIoScreenShareSignaling> {
public:
    struct Options {
        ClientIdentity identity;
        // Shared with the REST client that made the attempt's leases; a new one when absent.
        std::shared_ptr<ScreenLeaseClock> leaseClock;
        ScreenSignalingTokenProvider tokenProvider;
        // The socket origin ("ws://host:port"); the namespace is appended.
        QString baseUrl;
        ScreenSignalingSocketFactory socketFactory;
        std::shared_ptr<async::Scheduler> scheduler;
    };

    [[nodiscard]] static std::shared_ptr<SocketIoScreenShareSignaling> create(Options options);
    ~SocketIoScreenShareSignaling();
    SocketIoScreenShareSignaling(const SocketIoScreenShareSignaling &) = delete;
    SocketIoScreenShareSignaling &operator=(const SocketIoScreenShareSignaling &) = delete;

    // Inbound events, synchronously and in arrival order.
    [[nodiscard]] async::Subscription listen(std::function<void(const ScreenSignalingEvent &)> listener);

    // Replaces any connection with a new one; completes once connected. ScreenSignalingException
    // "UNAUTHENTICATED" (no token, no socket opened), "SCREEN_SHARE_SESSION_SUPERSEDED" (disposed
    // or reconnected meanwhile), "REALTIME_CONNECTION_LIMITED", "SCREEN_SHARE_CONNECT_FAILED";
    // async::TimeoutError after 5 s.
    QCoro::Task<void> connect();
    // The acknowledgement's data. Renewals, source and media readiness and relay states feed
    // their lease expiry to the lease clock.
    QCoro::Task<Json> send(QString event, Json payload);
    // "screen.media-ready" with an empty payload; `localContext` and `proof` decide whether it is
    // still current and never leave the client.
    QCoro::Task<Json> sendMediaReady(Json localContext, ScreenMediaReadyProof proof);
    [[nodiscard]] ScreenSignalingRouteScope captureRouteScope(std::int64_t keyEpoch, std::int64_t routeEpoch,
                                                              const QString &shareId,
                                                              const QString &watchSessionId) const;
    void disconnect();
    void dispose();

    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isConnected() const { return _socket && _socket->isConnected(); }
    [[nodiscard]] std::uint64_t generation() const { return _generation; }
    [[nodiscard]] std::size_t pendingAcknowledgements() const { return _pendingAcks.size(); }
    [[nodiscard]] const std::shared_ptr<ScreenLeaseClock> &leaseClock() const { return _leaseClock; }
    [[nodiscard]] ScreenSignalSendQueue &queue() { return *_queue; }

    static constexpr std::chrono::milliseconds connectTimeout{5000};
    static constexpr std::chrono::milliseconds acknowledgementTimeout{4000};
    static constexpr std::size_t maxPendingAcknowledgements = 3;
    static constexpr std::size_t maxMessageBytes = 65536;

private:
    explicit SocketIoScreenShareSignaling(Options options);

    [[nodiscard]] bool isCurrent(std::uint64_t generation, const ScreenSignalingSocket *socket) const;
    void listenTo(ScreenSignalingSocket *socket, std::uint64_t generation);
    void onInbound(const QString &event, const Json &data, qsizetype wireBytes);
    void onDropped();
    void failPendingAcks();
    void settleConnectWait(std::exception_ptr error);
    async::SharedFuture<Json> emitAcknowledged(const QString &event, const Json &body);
    QCoro::Task<Json> sendTimed(QString event, Json payload, ScreenMediaReadyProof proof, std::optional<Json> context);

    Options _options;
    std::shared_ptr<ScreenLeaseClock> _leaseClock;
    std::unique_ptr<ScreenSignalSendQueue> _queue;
    async::ListenerList<const ScreenSignalingEvent &> _listeners{"screen-signaling-listener"};
    std::unique_ptr<ScreenSignalingSocket> _socket;
    std::uint64_t _generation = 0;
    bool _disposed = false;
    std::optional<async::SharedPromise<void>> _connectWait;
    std::uint64_t _nextAckId = 0;
    std::map<std::uint64_t, async::SharedPromise<Json>> _pendingAcks;
};
