#pragma once

#include "base/async/shared_future.h"
#include "shared/json/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// The acknowledged emit a queue puts its messages through: the acknowledgement's data, or the
// failure of the message.
using ScreenSignalTransport = std::function<async::SharedFuture<Json>(const QString &event, const Json &body)>;
// Whether a "screen.media-ready" report still describes what the viewer shows.
using ScreenMediaReadyProof = std::function<bool()>;

class ScreenSignalSendQueueState;

// A captured view of one watch scope, evaluated live against its queue: current while the queue
// is neither closed nor halted, the connection generation is the captured one, and the scope's
// route epoch and the share's key epoch are still the very values learned when it was captured
// (and the route is not revoked).
class ScreenSignalingRouteScope {
public:
    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] std::optional<std::int64_t> currentRouteEpoch() const;
    [[nodiscard]] std::optional<std::int64_t> currentKeyEpoch() const;

private:
    friend class ScreenSignalSendQueueState;
    std::weak_ptr<const ScreenSignalSendQueueState> _queue;
    std::uint64_t _generation = 0;
    std::string _scopeKey;
    std::string _shareId;
    std::shared_ptr<const std::int64_t> _routeEpoch;
    std::shared_ptr<const std::int64_t> _keyEpoch;
    std::int64_t _expectedRouteEpoch = 0;
    std::int64_t _expectedKeyEpoch = 0;
};

// The outbound messages of one signalling socket: each is checked and weighed, kept in the control
// lane, the ICE lane or the probe slot, and put on the wire only while it belongs to the route and
// key epochs the queue learned from the service (every inbound event and acknowledgement passes
// through observeContext first). ICE candidates of one scope go out in batches of up to 8; at
// most 3 messages are on the wire at once; a reset (every disconnect) settles everything queued as
// superseded and forgets every epoch. Refusals and stale messages come back through the returned
// future, never thrown at the caller: "SCREEN_SHARE_SESSION_SUPERSEDED" (ScreenScopeSuperseded,
// ScreenMediaReadySuperseded), "SCREEN_SHARE_SIGNAL_INVALID", "RATE_LIMITED".
class ScreenSignalSendQueue final {
public:
    ScreenSignalSendQueue(std::shared_ptr<async::Scheduler> scheduler, ScreenSignalTransport transport);
    ~ScreenSignalSendQueue();
    ScreenSignalSendQueue(const ScreenSignalSendQueue &) = delete;
    ScreenSignalSendQueue &operator=(const ScreenSignalSendQueue &) = delete;

    // `proof` and `localContext` only with "screen.media-ready" and an empty payload; the context
    // {shareId, watchSessionId, routeEpoch, keyEpoch} decides whether the report is still current
    // and is never sent.
    [[nodiscard]] async::SharedFuture<Json> send(const QString &event, const Json &payload,
                                                 ScreenMediaReadyProof proof = {},
                                                 const std::optional<Json> &localContext = std::nullopt);
    // Learns epochs from an inbound event or an acknowledgement; FormatError for a malformed
    // assignment list, ScreenSignalingException "SCREEN_SHARE_SIGNAL_INVALID" when an epoch
    // table is full of keys that queued messages still use.
    void observeContext(const QString &event, const Json &data);
    [[nodiscard]] ScreenSignalingRouteScope captureRouteScope(std::int64_t keyEpoch, std::int64_t routeEpoch,
                                                              const QString &shareId,
                                                              const QString &watchSessionId) const;
    void reset();
    // Final: every later message is refused as superseded.
    void close();

    // The queued weight (messages, ICE messages counting their candidates) and requests on the wire.
    [[nodiscard]] int pendingWeight() const;
    [[nodiscard]] int wireRequestsInFlight() const;

    static constexpr std::size_t maxPayloadBytes = 65536;
    static constexpr int maxPendingWeight = 64;
    static constexpr int maxPendingIceWeight = 56;
    static constexpr int maxBatchCandidates = 8;
    static constexpr int maxWireRequests = 3;
    static constexpr std::size_t maxEpochKeys = 64;

private:
    std::shared_ptr<ScreenSignalSendQueueState> _state;
};
