/*
 * Converts the mesh and relay assistance models to and from JSON. Capabilities and role grants are
 * written out, while bootstrap answers and leases are built by static parsers that read field by
 * field through the shared screen readers. A bootstrap also carries a one-time credential, which
 * leaves the object through takeAuthKey or is dropped by dispose.
 */
#include "features/screen_sharing/domain/screen_assistance_models.h"

#include "features/screen_sharing/domain/screen_share_models.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <QUrl>

#include <stdexcept>

namespace {

// An unset optional leaves its key out altogether instead of writing null. One that holds an empty
// string is still written.
void putText(Json &json, const char *key, const std::optional<QString> &text)
{
    if (text) {
        json[key] = utf16::toUtf8(*text);
    }
}

} // namespace

Json ScreenDeviceCapabilities::toJson() const
{
    Json codecs = Json::array();
    for (const ScreenVideoCodec codec : videoCodecs) {
        codecs.push_back(screenVideoCodecWireValue(codec));
    }
    return Json{
        {"protocolVersion", 1},
        {"canCaptureVideo", canCaptureVideo},
        {"audioMode", utf16::toUtf8(audioMode)},
        {"supportsFrameEncryption", supportsFrameEncryption},
        {"canRelay", canRelay},
        {"videoCodecs", std::move(codecs)},
    };
}

ScreenMeshRoleGrant ScreenMeshRoleGrant::publisher(const QString &entryAttemptId, const QString &islandId,
                                                   const QString &shareId)
{
    ScreenMeshRoleGrant grant;
    grant._islandId = islandId;
    grant._shareId = shareId;
    grant._entryAttemptId = entryAttemptId;
    return grant;
}

// A viewer grant is a publisher grant plus the watch session, so a field added to publisher()
// reaches viewers too.
ScreenMeshRoleGrant ScreenMeshRoleGrant::viewer(const QString &entryAttemptId, const QString &islandId,
                                                const QString &shareId, const QString &watchSessionId)
{
    ScreenMeshRoleGrant grant = publisher(entryAttemptId, islandId, shareId);
    grant._watchSessionId = watchSessionId;
    return grant;
}

// Sets neither a share nor an entry attempt, so toJson writes just islandId and relayLeaseId.
ScreenMeshRoleGrant ScreenMeshRoleGrant::relay(const QString &islandId, const QString &relayLeaseId)
{
    ScreenMeshRoleGrant grant;
    grant._islandId = islandId;
    grant._relayLeaseId = relayLeaseId;
    return grant;
}

Json ScreenMeshRoleGrant::toJson() const
{
    // The nested braces make an object with one key, not an array, which lets putText add further
    // keys by name.
    Json json{{"islandId", utf16::toUtf8(_islandId)}};
    putText(json, "shareId", _shareId);
    putText(json, "watchSessionId", _watchSessionId);
    putText(json, "entryAttemptId", _entryAttemptId);
    putText(json, "relayLeaseId", _relayLeaseId);
    return json;
}

ScreenMeshBootstrap ScreenMeshBootstrap::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenMeshBootstrap bootstrap;
    // Only the JSON boolean true counts as available; the number 1 or the text "true" takes this
    // branch. The reason is read but not kept, and the result has default fields and no
    // credential, so takeAuthKey throws on it even at the first call.
    if (screenField(map, "available") != Json(true)) {
        (void)screenString(map, "reason");
        return bootstrap;
    }
    bootstrap._available = true;
    const Json &control = screenField(map, "controlUrl");
    // A value that is not a string becomes empty text, so it ends in the same FormatError as a bad
    // address.
    const QString controlText = control.is_string() ? utf16::fromUtf8(control.get_ref<const std::string &>()) : QString();
    const QUrl url(controlText, QUrl::StrictMode);
    // The length limit counts UTF-16 units. A port or a path is accepted, but user info, a query
    // or a fragment is refused.
    if (controlText.isEmpty() || controlText.size() > 2048 || !url.isValid() || url.scheme() != u"https"
        || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment() || url.hasQuery()) {
        throw FormatError("Invalid mesh control endpoint.");
    }
    // Keeps the text as received, not the form QUrl parsed it into.
    bootstrap._controlUrl = controlText;
    bootstrap._bootstrapId = screenString(map, "bootstrapId");
    bootstrap._grantId = screenString(map, "grantId");
    bootstrap._hostname = screenString(map, "hostname");
    bootstrap._leaseExpiresAt = screenDate(map, "leaseExpiresAt");
    bootstrap._grantVersion = screenInt(map, "grantVersion");
    bootstrap._authKey = screenString(map, "authKey", 2048);
    (void)screenDate(map, "expiresAt");
    return bootstrap;
}

QString ScreenMeshBootstrap::takeAuthKey()
{
    if (!_authKey) {
        throw StateError("Mesh credential consumed.");
    }
    // The exchange empties the member as it hands the key over, so a second call reaches the throw
    // above. Only this object forgets the key: a copy made earlier still has its own.
    return *std::exchange(_authKey, std::nullopt);
}

// Can be called repeatedly or after takeAuthKey; the other fields stay readable.
void ScreenMeshBootstrap::dispose()
{
    _authKey.reset();
}

QString ScreenMeshBootstrap::toString() const
{
    return QStringLiteral("ScreenMeshBootstrap(available: %1)").arg(_available ? u"true" : u"false");
}

ScreenMeshLease ScreenMeshLease::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenMeshLease lease;
    lease.id = screenString(map, "id");
    lease.deviceId = screenString(map, "deviceId");
    lease.islandId = screenString(map, "islandId");
    lease.nodePublicKey = screenString(map, "nodePublicKey", 72);
    lease.expiresAt = screenDate(map, "expiresAt");
    lease.version = screenInt(map, "version");
    return lease;
}

ScreenMeshGrantAttachment ScreenMeshGrantAttachment::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenMeshGrantAttachment attachment;
    attachment.grantId = screenString(map, "grantId");
    attachment.meshLease = ScreenMeshLease::fromJson(screenField(map, "meshLease"));
    return attachment;
}

// Both ends of each range are accepted: a rate of 1 or 100,000,000 passes, while 0 throws. The
// default limits pass.
void ScreenAssistanceLimits::validate() const
{
    if (maxOutboundBitsPerSecond < 1 || maxOutboundBitsPerSecond > 100'000'000 || monthlyBudgetBytes < 1
        || monthlyBudgetBytes > 1'000'000'000'000) {
        throw std::invalid_argument("Unsupported assistance limits.");
    }
}

ScreenRelayLease ScreenRelayLease::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    ScreenRelayLease lease;
    lease.id = screenString(map, "id");
    lease.islandId = screenString(map, "islandId");
    lease.deviceId = screenString(map, "deviceId");
    lease.expiresAt = screenDate(map, "expiresAt");
    lease.maxOutboundBitsPerSecond = screenInt(map, "maxOutboundBitsPerSecond", 1, 100'000'000);
    // The budget may be 0, unlike the rate, so a lease whose budget is used up still parses.
    lease.remainingBudgetBytes = screenInt(map, "remainingBudgetBytes", 0, 1'000'000'000'000);
    return lease;
}
