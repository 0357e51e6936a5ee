/*
 * Sends the screen-share REST requests and turns their answers into domain values. An operation
 * ties related requests together: it supplies the access token, gives repeatable idempotency keys
 * and remembers when a keyed request first began. The API methods build path and body, await the
 * client's call and leave it to a parser to convert or reject the data. Starting, watching and
 * registering a relay also tell the lease clock about an expiry in the answer, paired with the
 * request's start, so leaseRequest has to run before the post.
 */
#include "features/screen_sharing/data/screen_share_api.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/api_data_decoder.h"
#include "core/network/session_credential_reader.h"
#include "core/network/vantrel_api_client.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "shared/crypto/uuid_v4.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

namespace {

// The ids placed in the paths below go through here, so that an id stays a single path segment.
QString segment(const QString &id)
{
    return apiPathSegment(id);
}

std::string text(const QString &value)
{
    return utf16::toUtf8(value);
}

// Names the device and entry attempt a request acts for. Leave sends this body as it is, while
// start, watch and end add their own fields to it.
Json bindingBody(const ScreenParticipantBinding &binding)
{
    return Json{{"deviceId", text(binding.deviceId)}, {"entryAttemptId", text(binding.entryAttemptId)}};
}

std::shared_ptr<ApiAccessTokenSupplier> supplierOf(const std::shared_ptr<ScreenShareOperation> &operation)
{
    return operation->tokenSupplier();
}

QString devicePath(const QString &deviceId)
{
    return QStringLiteral("/screen-share/devices/") + segment(deviceId);
}

// The envelope's data as an object, for the calls whose answer carries nothing else.
Json ignoreData(Json data)
{
    (void)screenMap(data);
    return data;
}

} // namespace

// The credential reader moves into the closure, so the supplier keeps it alive for as long as it
// may be asked for a token. Requests made under one operation share this supplier.
HttpScreenShareOperation::HttpScreenShareOperation(std::shared_ptr<SessionCredentialReader> credentials)
{
    _supplier = ApiAccessTokenSupplier::create([credentials = std::move(credentials)]() {
        return credentials->readAccessToken();
    });
}

// The first call for an action and id makes a random UUID and later calls return the same one, so
// a repeated request carries the same idempotency key. Asking twice for "start" with room r1 gives
// one key, whereas "watch" with r1 gives another. The keys end with the operation.
QString HttpScreenShareOperation::key(const QString &action, const QString &id)
{
    const QPair<QString, QString> slot(action, id);
    auto found = _keys.constFind(slot);
    if (found == _keys.cend()) {
        found = _keys.insert(slot, randomUuidV4());
    }
    return *found;
}

// Keeps the time of the first request made with a key. If a start is sent at second 0 and repeated
// at second 5, the repeat still gets the time from second 0, because under the same key the lease
// may date from the first request.
ScreenLeaseRequestTime HttpScreenShareOperation::leaseRequest(ScreenLeaseClock &clock, const QString &key)
{
    auto found = _leaseRequests.constFind(key);
    if (found == _leaseRequests.cend()) {
        found = _leaseRequests.insert(key, clock.beginRequest());
    }
    return *found;
}

HttpScreenShareApi::HttpScreenShareApi(std::shared_ptr<VantrelApiClient> api,
                                       std::shared_ptr<SessionCredentialReader> credentials,
                                       std::shared_ptr<ScreenLeaseClock> leaseClock)
    : _api(std::move(api)), _credentials(std::move(credentials)), _leaseClock(std::move(leaseClock))
{
}

// A new operation has no keys or request times yet, so requests under it count as new and not as
// repeats of earlier ones.
std::shared_ptr<ScreenShareOperation> HttpScreenShareApi::operation()
{
    return std::make_shared<HttpScreenShareOperation>(_credentials);
}

QCoro::Task<ScreenShareConfig> HttpScreenShareApi::config(std::shared_ptr<ScreenShareOperation> operation,
                                                          QString islandId)
{
    // The local copy keeps the client alive while the coroutine is suspended, even if this object
    // is destroyed meanwhile. The other calls do the same, and copy the lease clock where they
    // need it after the await.
    auto api = _api;
    auto call = api->getData<ScreenShareConfig>(
        QStringLiteral("/islands/") + segment(islandId) + QStringLiteral("/screen-sharing/config"),
        supplierOf(operation), [](const Json &data) { return ScreenShareConfig::fromJson(data); });
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<ScreenShare>> HttpScreenShareApi::current(std::shared_ptr<ScreenShareOperation> operation,
                                                                    QString voiceRoomId)
{
    auto api = _api;
    auto call = api->getData<std::optional<ScreenShare>>(
        QStringLiteral("/voice-rooms/") + segment(voiceRoomId) + QStringLiteral("/screen-share"), supplierOf(operation),
        [](const Json &data) -> std::optional<ScreenShare> {
            const Json &share = screenField(screenMap(data), "share");
            // A null share is a regular answer, meaning that the room has no share, and not an
            // error.
            if (share.is_null()) {
                return std::nullopt;
            }
            return ScreenShare::fromJson(share);
        });
    co_return co_await std::move(call);
}

// Asks for a publisher grant for the room. Key and request time belong to the operation and the
// room, so a caller that wants to repeat a start has to pass the same operation again.
QCoro::Task<ScreenPublisherGrant> HttpScreenShareApi::start(std::shared_ptr<ScreenShareOperation> operation,
                                                            QString voiceRoomId, ScreenParticipantBinding binding)
{
    auto api = _api;
    auto clock = _leaseClock;
    const QString key = operation->key(QStringLiteral("start"), voiceRoomId);
    // Taken before the request goes out, because the clock relates the expiry in the answer to the
    // moment of asking and not to the moment of arrival.
    const ScreenLeaseRequestTime request = operation->leaseRequest(*clock, key);
    Json body = bindingBody(binding);
    body["protocolVersion"] = 1;
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    options.idempotencyKey = key;
    auto call = api->postData<ScreenPublisherGrant>(
        QStringLiteral("/voice-rooms/") + segment(voiceRoomId) + QStringLiteral("/screen-shares"), supplierOf(operation),
        [](const Json &data) { return ScreenPublisherGrant::fromJson(data); }, std::move(options));
    // A failed call or an unreadable grant throws here, so the clock hears of an expiry only from
    // a grant that was parsed.
    const ScreenPublisherGrant grant = co_await std::move(call);
    (void)clock->observeFresh45(grant.expiresAt, request);
    co_return grant;
}

// Works like start, but the key belongs to the share and the body also carries the viewer's public
// key for the key agreement. That key is part of a request repeated under the same idempotency
// key, so a repeat should send the same one.
QCoro::Task<ScreenViewerGrant> HttpScreenShareApi::watch(std::shared_ptr<ScreenShareOperation> operation,
                                                         QString shareId, ScreenParticipantBinding binding,
                                                         QString keyAgreementPublicKey)
{
    auto api = _api;
    auto clock = _leaseClock;
    const QString key = operation->key(QStringLiteral("watch"), shareId);
    const ScreenLeaseRequestTime request = operation->leaseRequest(*clock, key);
    Json body = bindingBody(binding);
    body["protocolVersion"] = 1;
    body["keyAgreementPublicKey"] = text(keyAgreementPublicKey);
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    options.idempotencyKey = key;
    auto call = api->postData<ScreenViewerGrant>(
        QStringLiteral("/screen-shares/") + segment(shareId) + QStringLiteral("/viewers"), supplierOf(operation),
        [](const Json &data) { return ScreenViewerGrant::fromJson(data); }, std::move(options));
    const ScreenViewerGrant grant = co_await std::move(call);
    // The reservation expiry is optional in the answer; without it the clock is told nothing and
    // the grant is returned all the same.
    if (grant.viewerSession.reservationExpiresAt) {
        (void)clock->observeReservation15(*grant.viewerSession.reservationExpiresAt, request);
    }
    co_return grant;
}

// Ends one watch session, named in the path by share and session. No idempotency key is sent with
// the deletes here, and the token supplier travels in the options, not as an argument.
QCoro::Task<void> HttpScreenShareApi::leave(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                            QString watchSessionId, ScreenParticipantBinding binding)
{
    auto api = _api;
    VantrelApiClient::DeleteOptions options;
    options.accessTokenSupplier = supplierOf(operation);
    options.body = bindingBody(binding);
    auto call = api->deleteData<Json>(QStringLiteral("/screen-shares/") + segment(shareId) + QStringLiteral("/viewers/")
                                             + segment(watchSessionId),
                                         ignoreData, std::move(options));
    (void)co_await std::move(call);
}

QCoro::Task<void> HttpScreenShareApi::end(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                          ScreenParticipantBinding binding, bool sourceEnded)
{
    auto api = _api;
    Json body = bindingBody(binding);
    // The reason tells the service whether the captured source ended by itself or the publisher
    // stopped: sourceEnded true gives SOURCE_ENDED, false gives PUBLISHER_STOPPED.
    body["reason"] = sourceEnded ? "SOURCE_ENDED" : "PUBLISHER_STOPPED";
    VantrelApiClient::DeleteOptions options;
    options.accessTokenSupplier = supplierOf(operation);
    options.body = std::move(body);
    auto call = api->deleteData<Json>(QStringLiteral("/screen-shares/") + segment(shareId), ignoreData,
                                         std::move(options));
    (void)co_await std::move(call);
}

// Resolves the token through the operation's own supplier, so signaling uses the same credential
// source as its REST calls. The result may be empty, which the caller has to handle.
QCoro::Task<std::optional<QString>> HttpScreenShareApi::resolveSignalingToken(
    std::shared_ptr<ScreenShareOperation> operation)
{
    auto api = _api;
    auto call = api->resolveScopedAccessToken(supplierOf(operation));
    co_return co_await std::move(call);
}

QCoro::Task<void> HttpScreenShareApi::registerDevice(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                                     QString platform, ScreenDeviceCapabilities capabilities)
{
    auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = Json{{"deviceId", text(deviceId)},
                        {"platform", text(platform)},
                        {"protocolVersion", 1},
                        {"capabilities", capabilities.toJson()}};
    // Registering the same device again under one operation repeats this key; a new operation gets
    // a new one.
    options.idempotencyKey = operation->key(QStringLiteral("register"), deviceId);
    auto call = api->postData<Json>(
        QStringLiteral("/screen-share/devices"), supplierOf(operation),
        [deviceId](Json data) {
            const Json &device = screenMap(screenField(screenMap(data), "device"));
            // The answer must name the device that was sent. Any other id throws, so the
            // registration fails instead of passing for success with a foreign device.
            if (screenField(device, "id") != Json(text(deviceId))) {
                throw FormatError("Wrong feature device.");
            }
            return data;
        },
        std::move(options));
    (void)co_await std::move(call);
}

// The grant's own JSON is the whole body, and the device is named in the path. The bootstrap
// obtained here supplies the id that the later mesh calls pass back.
QCoro::Task<ScreenMeshBootstrap> HttpScreenShareApi::meshBootstrap(std::shared_ptr<ScreenShareOperation> operation,
                                                                   QString deviceId, ScreenMeshRoleGrant grant)
{
    auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = grant.toJson();
    auto call = api->postData<ScreenMeshBootstrap>(
        devicePath(deviceId) + QStringLiteral("/mesh-bootstrap"), supplierOf(operation),
        [](const Json &data) { return ScreenMeshBootstrap::fromJson(data); }, std::move(options));
    co_return co_await std::move(call);
}

// Reports the node's public key for an earlier bootstrap and returns the lease, which sits under
// "meshLease" in the data and not at its top level.
QCoro::Task<ScreenMeshLease> HttpScreenShareApi::meshReady(std::shared_ptr<ScreenShareOperation> operation,
                                                           QString deviceId, QString bootstrapId, QString islandId,
                                                           QString nodePublicKey)
{
    auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = Json{{"bootstrapId", text(bootstrapId)},
                        {"islandId", text(islandId)},
                        {"nodePublicKey", text(nodePublicKey)}};
    auto call = api->postData<ScreenMeshLease>(
        devicePath(deviceId) + QStringLiteral("/mesh-ready"), supplierOf(operation),
        [](const Json &data) { return ScreenMeshLease::fromJson(screenField(screenMap(data), "meshLease")); },
        std::move(options));
    co_return co_await std::move(call);
}

QCoro::Task<ScreenMeshGrantAttachment> HttpScreenShareApi::attachMeshGrant(
    std::shared_ptr<ScreenShareOperation> operation, QString deviceId, QString bootstrapId, ScreenMeshRoleGrant grant)
{
    auto api = _api;
    Json body{{"bootstrapId", text(bootstrapId)}};
    // The grant's fields are merged beside bootstrapId at the top level, not nested. On an equal
    // name the grant's value would win, so a grant must not carry a bootstrapId of its own.
    body.update(grant.toJson());
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    auto call = api->postData<ScreenMeshGrantAttachment>(
        devicePath(deviceId) + QStringLiteral("/mesh-grants"), supplierOf(operation),
        [](const Json &data) { return ScreenMeshGrantAttachment::fromJson(data); }, std::move(options));
    co_return co_await std::move(call);
}

// Removes one grant from the mesh and returns the lease as it stands afterwards, or nullopt when
// the service answers with a null lease.
QCoro::Task<std::optional<ScreenMeshLease>> HttpScreenShareApi::detachMeshGrant(
    std::shared_ptr<ScreenShareOperation> operation, QString deviceId, QString bootstrapId, QString grantId)
{
    auto api = _api;
    VantrelApiClient::DeleteOptions options;
    options.accessTokenSupplier = supplierOf(operation);
    options.body = Json{{"bootstrapId", text(bootstrapId)}};
    auto call = api->deleteData<std::optional<ScreenMeshLease>>(
        devicePath(deviceId) + QStringLiteral("/mesh-grants/") + segment(grantId),
        [](const Json &data) -> std::optional<ScreenMeshLease> {
            const Json &lease = screenField(screenMap(data), "meshLease");
            if (lease.is_null()) {
                return std::nullopt;
            }
            return ScreenMeshLease::fromJson(lease);
        },
        std::move(options));
    co_return co_await std::move(call);
}

// Deletes at the same path that meshBootstrap posts to. The bootstrap is named in the body, since
// the path identifies just the device.
QCoro::Task<void> HttpScreenShareApi::stopMesh(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                               QString bootstrapId)
{
    auto api = _api;
    VantrelApiClient::DeleteOptions options;
    options.accessTokenSupplier = supplierOf(operation);
    options.body = Json{{"bootstrapId", text(bootstrapId)}};
    auto call = api->deleteData<Json>(devicePath(deviceId) + QStringLiteral("/mesh-bootstrap"), ignoreData,
                                         std::move(options));
    (void)co_await std::move(call);
}

// Offers this device as a relay for the island under the given limits and the usage so far this
// month, and returns the lease granted for it.
QCoro::Task<ScreenRelayLease> HttpScreenShareApi::registerRelay(std::shared_ptr<ScreenShareOperation> operation,
                                                                QString islandId, QString deviceId,
                                                                std::int64_t maxOutboundBitsPerSecond,
                                                                std::int64_t monthlyBudgetBytes,
                                                                std::int64_t usedThisMonthBytes)
{
    auto api = _api;
    auto clock = _leaseClock;
    // The key belongs to the island, not the device, so registering again for the same island
    // under one operation repeats both the key and the first request time.
    const QString key = operation->key(QStringLiteral("relay"), islandId);
    const ScreenLeaseRequestTime request = operation->leaseRequest(*clock, key);
    VantrelApiClient::PostOptions options;
    options.body = Json{{"deviceId", text(deviceId)},
                        {"protocolVersion", 1},
                        {"maxOutboundBitsPerSecond", maxOutboundBitsPerSecond},
                        {"monthlyBudgetBytes", monthlyBudgetBytes},
                        {"usedThisMonthBytes", usedThisMonthBytes}};
    options.idempotencyKey = key;
    auto call = api->postData<ScreenRelayLease>(
        QStringLiteral("/islands/") + segment(islandId) + QStringLiteral("/screen-relays"), supplierOf(operation),
        [](const Json &data) { return ScreenRelayLease::fromJson(screenField(screenMap(data), "relayLease")); },
        std::move(options));
    // As with start, the expiry reaches the clock only once the lease has been parsed.
    const ScreenRelayLease lease = co_await std::move(call);
    (void)clock->observeFresh45(lease.expiresAt, request);
    co_return lease;
}

// Island, relay and device are all taken from the lease, so it has to be the one registerRelay
// returned. It is passed by value and stays valid while the call is suspended.
QCoro::Task<void> HttpScreenShareApi::withdrawRelay(std::shared_ptr<ScreenShareOperation> operation,
                                                    ScreenRelayLease lease)
{
    auto api = _api;
    VantrelApiClient::DeleteOptions options;
    options.accessTokenSupplier = supplierOf(operation);
    options.body = Json{{"deviceId", text(lease.deviceId)}};
    auto call = api->deleteData<Json>(QStringLiteral("/islands/") + segment(lease.islandId)
                                             + QStringLiteral("/screen-relays/") + segment(lease.id),
                                         ignoreData, std::move(options));
    (void)co_await std::move(call);
}
