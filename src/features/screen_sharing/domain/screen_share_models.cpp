/*
 * Turns the service's screen-share JSON into typed configuration, share and grant values, and
 * keeps the newest source allocation. Each fromJson fills a local object and returns it only when
 * every check has passed, so a caller never receives a half-read value. The two grants build on
 * the smaller decoders: both use ScreenShare::fromJson, and the viewer grant also decodes a
 * ScreenViewerSession and checks that the two belong together. Several fields are validated and
 * then dropped, so a malformed value can fail the decode even though no struct holds it.
 */
#include "features/screen_sharing/domain/screen_share_models.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"
#include "shared/text/whole_text_pattern.h"

#include <stdexcept>

namespace {

// A STUN URL with a host (no user part, path, second port, query or fragment), an optional port
// and an optional UDP transport query.
const WholeTextPattern &stunUrlPattern()
{
    // The host is a name, an IPv4 address or a bracketed IPv6 literal.
    static const WholeTextPattern pattern(uR"(stuns?:(?:\[[0-9A-Fa-f:.]+\]|[^\s/@?:#\[\]]+)(?::[0-9]+)?(?:\?transport=udp)?)");
    // The pattern is built on the first call and shared afterwards. Its scheme part takes only
    // stun: and stuns:, so a turn: URL does not match, nor does a query of transport=tcp.
    return pattern;
}

ScreenShareStatus shareStatus(const Json &value)
{
    // The type is tested first because get_ref would throw the JSON library's own error for a
    // non-string. Wrong types and unknown words both fall through to the same FormatError.
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        if (text == "STARTING") {
            return ScreenShareStatus::starting;
        }
        if (text == "LIVE") {
            return ScreenShareStatus::live;
        }
        if (text == "RECOVERING") {
            return ScreenShareStatus::recovering;
        }
        if (text == "ENDED") {
            return ScreenShareStatus::ended;
        }
    }
    throw FormatError("Unknown screen-sharing state.");
}

} // namespace

ScreenShareConfig ScreenShareConfig::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    // Both numbers must match exactly. The 4 is also the upper bound that ScreenShare::fromJson
    // puts on viewerCount.
    if (!screenIntegerIs(screenField(map, "protocolVersion"), 1) || !screenIntegerIs(screenField(map, "maxViewers"), 4)) {
        throw FormatError("Unsupported screen configuration.");
    }
    const Json &servers = screenField(map, "iceServers");
    // An empty server list is accepted, but each listed server needs 1 to 4 URLs, so a
    // configuration holds at most 16.
    if (!servers.is_array() || servers.size() > 4) {
        throw FormatError("Invalid screen STUN configuration.");
    }
    ScreenShareConfig config;
    for (const Json &server : servers) {
        const Json &entry = screenMap(server);
        const Json &urls = screenField(entry, "urls");
        if (!urls.is_array() || urls.empty() || urls.size() > 4) {
            throw FormatError("Screen sharing permits STUN discovery only.");
        }
        ScreenIceServer stored;
        for (const Json &url : urls) {
            if (!url.is_string()) {
                throw FormatError("Screen sharing permits STUN discovery only.");
            }
            const QString text = utf16::fromUtf8(url.get_ref<const std::string &>());
            // One unsuitable URL rejects the whole configuration; it is not skipped.
            if (!stunUrlPattern().matches(text)) {
                throw FormatError("Screen sharing permits STUN discovery only.");
            }
            stored.urls.append(text);
        }
        config.iceServers.append(std::move(stored));
    }
    // Only the JSON value true switches a flag on. A present value of another type, such as 1 or
    // "true", reads as false and does not throw.
    const auto flag = [&map](std::string_view key) { return screenField(map, key) == Json(true); };
    config.enabled = flag("enabled");
    config.screeningRoomsEnabled = flag("screeningRoomsEnabled");
    config.meshEnabled = flag("meshEnabled");
    config.relayEnabled = flag("relayEnabled");
    (void)screenInt(map, "reservationMs", 1, 15000);
    // The only one of the three durations that is stored. The reservation and lease times around
    // it are checked for their range and then dropped.
    config.renewAfterMs = screenInt(map, "renewAfterMs", 1000, 10000);
    (void)screenInt(map, "leaseMs", 1000, 45000);
    return config;
}

ScreenShare ScreenShare::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    if (!screenIntegerIs(screenField(map, "protocolVersion"), 1) || !screenIntegerIs(screenField(map, "maxViewers"), 4)) {
        throw FormatError("Unsupported screen-sharing protocol.");
    }
    ScreenShare share;
    share.id = screenString(map, "id");
    share.islandId = screenString(map, "islandId");
    share.voiceRoomId = screenString(map, "voiceRoomId");
    share.publisherMemberId = screenString(map, "publisherMemberId");
    share.status = shareStatus(screenField(map, "status"));
    // The range of 0 to 4 is enforced before the cast, so narrowing to int loses nothing.
    share.viewerCount = static_cast<int>(screenInt(map, "viewerCount", 0, 4));
    (void)screenDate(map, "startedAt");
    if (screenHas(map, "endedAt")) {
        (void)screenDate(map, "endedAt");
    }
    // The reason may be absent, and when present it only has to be a string: its text is neither
    // interpreted nor stored.
    if (screenHas(map, "endReason") && !screenField(map, "endReason").is_string()) {
        invalidScreenField("endReason");
    }
    share.videoCodec = screenVideoCodecFromJson(map);
    return share;
}

ScreenPublisherGrant ScreenPublisherGrant::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    const Json &publisher = screenMap(screenField(map, "publisher"));
    const Json &share = screenMap(screenField(map, "share"));
    ScreenPublisherGrant grant;
    // The share is decoded with all its own checks, so an unsupported protocol version there fails
    // the whole grant.
    grant.share = ScreenShare::fromJson(share);
    grant.publisher.deviceId = screenString(publisher, "deviceId");
    grant.publisher.entryAttemptId = screenString(publisher, "entryAttemptId");
    // The expiry and both epochs come from the publisher object, not from the top level of the
    // grant.
    grant.expiresAt = screenDate(publisher, "expiresAt");
    grant.keyEpoch = screenInt(publisher, "keyEpoch");
    grant.routeEpoch = screenInt(publisher, "routeEpoch");
    return grant;
}

ScreenViewerSession ScreenViewerSession::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenViewerSession session;
    session.id = screenString(map, "id");
    session.shareId = screenString(map, "shareId");
    session.deviceId = screenString(map, "deviceId");
    const Json &status = screenField(map, "status");
    // The state is checked but not stored, so callers cannot tell the three accepted states apart
    // from the session. Any other state makes the decode fail.
    if (status != Json("RESERVED") && status != Json("CONNECTED") && status != Json("RECOVERING")) {
        throw FormatError("Unknown viewer state.");
    }
    session.expiresAt = screenDate(map, "expiresAt");
    // Stays nullopt when the service sends no reservation expiry, whichever state the session is
    // in.
    if (screenHas(map, "reservationExpiresAt")) {
        session.reservationExpiresAt = screenDate(map, "reservationExpiresAt");
    }
    session.keyEpoch = screenInt(map, "keyEpoch");
    session.routeEpoch = screenInt(map, "routeEpoch");
    return session;
}

ScreenViewerGrant ScreenViewerGrant::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    const Json &publisher = screenMap(screenField(map, "publisher"));
    ScreenViewerGrant grant;
    grant.publisherDeviceId = screenString(publisher, "deviceId");
    const Json &bindings = screenField(map, "peerBindings");
    // The order matters: array and size are tested before bindings[0] is touched, and its object
    // type before its fields are read. Exactly one binding is accepted, and it must name the
    // publisher's device in the PUBLISHER role, so a second entry is refused even if it repeats
    // the first.
    const bool authorized = bindings.is_array() && bindings.size() == 1 && bindings[0].is_object()
        && screenField(bindings[0], "deviceId") == Json(utf16::toUtf8(grant.publisherDeviceId))
        && screenField(bindings[0], "role") == Json("PUBLISHER");
    if (!authorized) {
        throw FormatError("Missing authorized publisher edge.");
    }
    grant.share = ScreenShare::fromJson(screenField(map, "share"));
    grant.viewerSession = ScreenViewerSession::fromJson(screenField(map, "viewerSession"));
    // Share and session are each valid by now, but could still describe different shares. A
    // session for share B inside a grant for share A is refused here.
    if (grant.viewerSession.shareId != grant.share.id) {
        throw FormatError("Viewer belongs to another share.");
    }
    (void)screenString(publisher, "memberId");
    return grant;
}

bool ScreenSourceAllocation::accept(std::int64_t allocationEpoch, std::optional<std::int64_t> sourceMaxBitsPerSecond)
{
    // Runs before the epoch comparison, so a negative cap throws even when its epoch is outdated.
    if (allocationEpoch < 1 || (sourceMaxBitsPerSecond && *sourceMaxBitsPerSecond < 0)) {
        throw std::invalid_argument("Invalid screen source allocation.");
    }
    // The stored epoch starts at 0, so a first call with 1 is accepted. After epoch 3, both 2 and
    // a repeated 3 return false.
    if (allocationEpoch <= _allocationEpoch) {
        return false;
    }
    _allocationEpoch = allocationEpoch;
    // An absent cap is stored as well, so a newer epoch without a cap clears the previous one.
    _sourceMaxBitsPerSecond = sourceMaxBitsPerSecond;
    return true;
}
