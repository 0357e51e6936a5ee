/*
 * Decodes, checks and re-encodes the route assigned to a watch session.
 * ScreenRouteAssignment::fromJson reads the route kind first, because it decides which relay
 * fields are required, then reads the scalar fields and decodes the edges through
 * ScreenRouteEdge::fromJson. Only after that does it build the device path and compare the edges
 * with it, so a mismatch between individually valid fields still throws FormatError. toJson writes
 * the same keys back, and samePath compares two decoded assignments without going through JSON.
 */
#include "features/screen_sharing/domain/screen_route_models.h"

#include "features/screen_sharing/domain/screen_share_models.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

namespace {

// An absent key gives nullopt, but a present value of another type is reported as an invalid field
// and not treated as absent.
std::optional<QString> optionalText(const Json &map, std::string_view key)
{
    if (!screenHas(map, key)) {
        return std::nullopt;
    }
    const Json &value = screenField(map, key);
    if (!value.is_string()) {
        invalidScreenField(key);
    }
    return utf16::fromUtf8(value.get_ref<const std::string &>());
}

// Passes 0 as the lower bound, so an explicit 0 is kept as a value and stays distinct from an
// absent figure.
std::optional<std::int64_t> optionalInteger(const Json &map, std::string_view key)
{
    if (!screenHas(map, key)) {
        return std::nullopt;
    }
    return screenInt(map, key, 0);
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(utf16::toUtf8(*text)) : Json(nullptr);
}

Json integerOrNull(const std::optional<std::int64_t> &number)
{
    return number ? Json(*number) : Json(nullptr);
}

} // namespace

const char *screenRouteWireValue(ScreenRoute route)
{
    switch (route) {
    case ScreenRoute::direct:
        return "DIRECT";
    case ScreenRoute::tailnet:
        return "TAILNET";
    case ScreenRoute::assisted:
        return "ASSISTED";
    }
    // Reached only for a value outside the enumerators. A new enumerator without its own case
    // would also end here and be sent as DIRECT.
    return "DIRECT";
}

ScreenRouteEdge ScreenRouteEdge::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    const Json &transport = screenField(map, "transport");
    // Comparing whole Json values makes a non-string transport or role a plain mismatch. It also
    // guarantees that transport holds a string when get_ref reads it below.
    if (!(transport == Json("public") || transport == Json("tailnet")) || screenField(map, "fromPeerRole") != Json("viewer")
        || screenField(map, "toPeerRole") != Json("source")) {
        throw FormatError("Unsupported screen media edge.");
    }
    ScreenRouteEdge edge;
    edge.transport = utf16::fromUtf8(transport.get_ref<const std::string &>());
    // The edge id passes its own limit of 256, while the device ids use the default of
    // screenString.
    edge.id = screenString(map, "id", 256);
    edge.fromDeviceId = screenString(map, "fromDeviceId");
    edge.toDeviceId = screenString(map, "toDeviceId");
    edge.leaseExpiresAt = screenDate(map, "leaseExpiresAt");
    return edge;
}

Json ScreenRouteEdge::toJson() const
{
    // The two roles are written as constants: the struct does not store them, and fromJson accepts
    // no other pair.
    return Json{
        {"id", utf16::toUtf8(id)},
        {"fromDeviceId", utf16::toUtf8(fromDeviceId)},
        {"toDeviceId", utf16::toUtf8(toDeviceId)},
        {"transport", utf16::toUtf8(transport)},
        {"fromPeerRole", "viewer"},
        {"toPeerRole", "source"},
        {"leaseExpiresAt", screenIsoText(leaseExpiresAt)},
    };
}

ScreenRouteAssignment ScreenRouteAssignment::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenRouteAssignment assignment;
    const Json &route = screenField(map, "route");
    if (route == Json("DIRECT")) {
        assignment.route = ScreenRoute::direct;
    } else if (route == Json("TAILNET")) {
        assignment.route = ScreenRoute::tailnet;
    } else if (route == Json("ASSISTED")) {
        assignment.route = ScreenRoute::assisted;
    } else {
        throw FormatError("Unknown screen route.");
    }
    // Makes relayFanout and allocationEpoch mandatory reads below, and later adds the relay to the
    // path.
    const bool assisted = assignment.route == ScreenRoute::assisted;
    const Json &edges = screenField(map, "edges");
    // A first bound only. The exact count follows from the route kind and is checked against the
    // path further down.
    if (!edges.is_array() || edges.empty() || edges.size() > 2) {
        throw FormatError("Invalid screen route edges.");
    }
    assignment.shareId = screenString(map, "shareId");
    assignment.videoCodec = screenVideoCodecFromJson(map);
    assignment.voiceRoomId = screenString(map, "voiceRoomId");
    assignment.watchSessionId = screenString(map, "watchSessionId");
    assignment.routeEpoch = screenInt(map, "routeEpoch");
    assignment.keyEpoch = screenInt(map, "keyEpoch");
    assignment.publisherDeviceId = screenString(map, "publisherDeviceId");
    assignment.viewerDeviceId = screenString(map, "viewerDeviceId");
    assignment.relayDeviceId = optionalText(map, "relayDeviceId");
    assignment.relayLeaseId = optionalText(map, "relayLeaseId");
    assignment.relayState = optionalText(map, "relayState");
    assignment.relayMaxOutboundBitsPerSecond = optionalInteger(map, "relayMaxOutboundBitsPerSecond");
    // An assisted route reads the field even when it is absent, so a missing fanout is not
    // replaced by 0, and its range is 1 to 4. Other routes accept 0 to 4 and fall back to 0. The
    // upper bound of 4 keeps the cast to int lossless.
    assignment.relayFanout = screenHas(map, "relayFanout") || assisted
        ? static_cast<int>(screenInt(map, "relayFanout", assisted ? 1 : 0, 4))
        : 0;
    assignment.relaySourceMaxBitsPerSecond = optionalInteger(map, "relaySourceMaxBitsPerSecond");
    assignment.sourceMaxBitsPerSecond = optionalInteger(map, "sourceMaxBitsPerSecond");
    // Only a route without a relay may omit the epoch. It then gets 1, the lowest epoch that
    // ScreenSourceAllocation::accept takes.
    assignment.allocationEpoch = screenHas(map, "allocationEpoch") || assisted ? screenInt(map, "allocationEpoch") : 1;
    assignment.upstreamTransport = screenString(map, "upstreamTransport");
    assignment.downstreamTransport = screenString(map, "downstreamTransport");
    assignment.expiresAt = screenDate(map, "expiresAt");
    for (const Json &edge : edges) {
        assignment.edges.append(ScreenRouteEdge::fromJson(screenMap(edge)));
    }

    // The elements are optional because an assisted assignment may lack its relay device. The gap
    // is kept in the path so that the loop below refuses it.
    QList<std::optional<QString>> path{assignment.publisherDeviceId};
    if (assisted) {
        path.append(assignment.relayDeviceId);
    }
    path.append(assignment.viewerDeviceId);
    // One edge joins each neighbouring pair: a direct or tailnet path has 2 devices and needs 1
    // edge, an assisted path has 3 and needs 2.
    bool admitted = path.size() == assignment.edges.size() + 1;
    // Each device must be present, non-empty and different from those before it. For the path A,
    // B, A the check fails at i = 2, j = 0. Dereferencing path[j] relies on the earlier rounds
    // having found a value there.
    for (qsizetype i = 0; admitted && i < path.size(); ++i) {
        admitted = path[i] && !path[i]->isEmpty();
        for (qsizetype j = 0; admitted && j < i; ++j) {
            admitted = *path[j] != *path[i];
        }
    }
    // An assisted route needs its lease, and its relay device was covered by the loop. The other
    // routes must carry neither, although relayState and the relay figures are not tested here.
    if (assisted) {
        admitted = admitted && assignment.relayLeaseId.has_value();
    } else {
        admitted = admitted && !assignment.relayDeviceId && !assignment.relayLeaseId;
    }
    if (!admitted) {
        throw FormatError("Invalid admitted screen path.");
    }
    // Relies on the admission check above: there is one edge fewer than devices, so path[i + 1]
    // exists, and every path element holds a value.
    for (qsizetype i = 0; i < assignment.edges.size(); ++i) {
        const ScreenRouteEdge &edge = assignment.edges[i];
        // The first edge is held to the upstream transport and the second to the downstream one.
        // With a single edge, downstreamTransport is not compared with anything.
        const QString &expectedTransport = i == 0 ? assignment.upstreamTransport : assignment.downstreamTransport;
        // Direct and tailnet routes fix the transport of their edge. An assisted route may mix
        // both kinds, limited only by expectedTransport.
        const bool routeTransport = assignment.route == ScreenRoute::direct ? edge.transport == u"public"
            : assignment.route == ScreenRoute::tailnet                     ? edge.transport == u"tailnet"
                                                                            : true;
        // For the path P, R, V, edge 0 must name P then R, and edge 1 R then V. An edge lease may
        // end together with the assignment but not after it.
        if (edge.fromDeviceId != *path[i] || edge.toDeviceId != *path[i + 1]
            || edge.leaseExpiresAt > assignment.expiresAt || !routeTransport || edge.transport != expectedTransport) {
            throw FormatError("Screen route edge does not match its admission.");
        }
    }
    return assignment;
}

Json ScreenRouteAssignment::toJson() const
{
    // Created as an array explicitly, since a default Json is null and fromJson accepts only an
    // array here.
    Json edgeList = Json::array();
    for (const ScreenRouteEdge &edge : edges) {
        edgeList.push_back(edge.toJson());
    }
    return Json{
        {"shareId", utf16::toUtf8(shareId)},
        {"videoCodec", screenVideoCodecWireValue(videoCodec)},
        {"voiceRoomId", utf16::toUtf8(voiceRoomId)},
        {"watchSessionId", utf16::toUtf8(watchSessionId)},
        {"routeEpoch", routeEpoch},
        {"keyEpoch", keyEpoch},
        {"route", screenRouteWireValue(route)},
        {"publisherDeviceId", utf16::toUtf8(publisherDeviceId)},
        {"viewerDeviceId", utf16::toUtf8(viewerDeviceId)},
        {"relayDeviceId", textOrNull(relayDeviceId)},
        {"relayLeaseId", textOrNull(relayLeaseId)},
        {"relayState", textOrNull(relayState)},
        {"relayMaxOutboundBitsPerSecond", integerOrNull(relayMaxOutboundBitsPerSecond)},
        {"relayFanout", relayFanout},
        {"relaySourceMaxBitsPerSecond", integerOrNull(relaySourceMaxBitsPerSecond)},
        {"sourceMaxBitsPerSecond", integerOrNull(sourceMaxBitsPerSecond)},
        {"allocationEpoch", allocationEpoch},
        {"upstreamTransport", utf16::toUtf8(upstreamTransport)},
        {"downstreamTransport", utf16::toUtf8(downstreamTransport)},
        {"expiresAt", screenIsoText(expiresAt)},
        {"edges", std::move(edgeList)},
    };
}

bool ScreenRouteAssignment::samePath(const ScreenRouteAssignment &other) const
{
    // Two absent relay values compare equal, while an absent one differs from an empty string.
    // Comparing the edge counts here is what lets the loop below index other.edges.
    if (videoCodec != other.videoCodec || route != other.route || relayDeviceId != other.relayDeviceId
        || relayLeaseId != other.relayLeaseId || publisherDeviceId != other.publisherDeviceId
        || viewerDeviceId != other.viewerDeviceId || edges.size() != other.edges.size()) {
        return false;
    }
    // Edges are compared by position, so the same edges in another order count as a different
    // path.
    for (qsizetype i = 0; i < edges.size(); ++i) {
        const ScreenRouteEdge &a = edges[i];
        const ScreenRouteEdge &b = other.edges[i];
        if (a.id != b.id || a.transport != b.transport || a.fromDeviceId != b.fromDeviceId
            || a.toDeviceId != b.toDeviceId) {
            return false;
        }
    }
    return true;
}
