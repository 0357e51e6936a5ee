#pragma once

#include "features/screen_sharing/domain/screen_video_codec.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

enum class ScreenRoute { direct, tailnet, assisted };

// "DIRECT", "TAILNET", "ASSISTED".
[[nodiscard]] const char *screenRouteWireValue(ScreenRoute route);

// One media edge of a route, from the viewer-side peer to the source-side peer.
struct ScreenRouteEdge {
    QString id;
    QString fromDeviceId;
    QString toDeviceId;
    QString transport; // "public" or "tailnet"
    QDateTime leaseExpiresAt;

    [[nodiscard]] static ScreenRouteEdge fromJson(const Json &value);
    [[nodiscard]] Json toJson() const;
};

// The route the service assigned to one watch session.
struct ScreenRouteAssignment {
    QString shareId;
    QString voiceRoomId;
    QString watchSessionId;
    QString publisherDeviceId;
    QString viewerDeviceId;
    std::optional<QString> relayDeviceId;
    std::optional<QString> relayLeaseId;
    std::optional<QString> relayState;
    std::optional<std::int64_t> relayMaxOutboundBitsPerSecond;
    int relayFanout = 0;
    std::int64_t allocationEpoch = 1;
    std::optional<std::int64_t> relaySourceMaxBitsPerSecond;
    std::optional<std::int64_t> sourceMaxBitsPerSecond;
    std::int64_t routeEpoch = 1;
    std::int64_t keyEpoch = 1;
    ScreenRoute route = ScreenRoute::direct;
    ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;
    QString upstreamTransport;
    QString downstreamTransport;
    QDateTime expiresAt;
    QList<ScreenRouteEdge> edges; // 1 or 2, in path order

    // Validates the admitted path [publisher, relay (assisted only), viewer] against the edges.
    [[nodiscard]] static ScreenRouteAssignment fromJson(const Json &value);
    // Every field, absent optionals as null; decodes again with fromJson.
    [[nodiscard]] Json toJson() const;
    // Same codec, route kind, relay, ends and edges (ids, transports, devices); epochs, expiries,
    // relay figures and source caps are not compared.
    [[nodiscard]] bool samePath(const ScreenRouteAssignment &other) const;
};
