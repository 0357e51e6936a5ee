/*
 * Turns saved-version operations into requests of a shared API client. A method captures its
 * arguments in a closure, withToken runs that closure with a new token supplier, and the decoded
 * answer is handed on after the principal check. The closures hold the client and the arguments by
 * value and not the repository, so a running request does not depend on the repository object
 * staying alive. keepAppliedSceneVersion works on the repository interface and chooses between
 * saving a version and requesting one.
 */
#include "features/island_scene/scene_patches/data/api_island_scene_saved_versions_repository.h"

#include "core/network/api_data_decoder.h"
#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

#include <type_traits>

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

QString worldPath(const QString &islandId, const char *tail)
{
    // Only islandId goes through apiPathSegment here; `tail` is appended as it is, so callers add
    // a further id after it with their own apiPathSegment call. The tail "saved-versions" gives a
    // path ending in /scene-world/saved-versions.
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/scene-world/") + QLatin1String(tail);
}

// The request with a fresh stored-token supplier; the principal is checked once it succeeded. A
// failure of the request, and a decoder's FormatError, pass on as they are.
template <typename T, typename Call>
QCoro::Task<T> withToken(std::shared_ptr<AuthTokenStorage> tokens, Call call)
{
    // Made once per call and shared by the request and the check after it, so ensureCurrent works
    // on the very supplier the request was given.
    const Supplier supplier = storedTokenSupplier(tokens);
    // A void result cannot be stored in a variable, hence a branch of its own; the order of
    // request and check is the same in both.
    if constexpr (std::is_void_v<T>) {
        co_await async::invokeTask(call, supplier);
        supplier->ensureCurrent();
    } else {
        T value = co_await async::invokeTask(call, supplier);
        // Stands between the answer and co_return: if it throws, the value never reaches the
        // caller.
        supplier->ensureCurrent();
        co_return value;
    }
}

// T is deduced from the decode function, so callers pass just its address. The lambda takes the
// Json by value and lends it to the function as a const reference.
template <typename T>
VantrelApiClient::Decode<T> decoder(T (*decode)(const Json &))
{
    return [decode](Json data) { return decode(data); };
}

} // namespace

ApiIslandSceneSavedVersionsRepository::ApiIslandSceneSavedVersionsRepository(std::shared_ptr<VantrelApiClient> api,
                                                                             std::shared_ptr<AuthTokenStorage> tokens)
    : _api(std::move(api)), _tokens(std::move(tokens))
{
}

QCoro::Task<QList<IslandSceneSavedVersion>> ApiIslandSceneSavedVersionsRepository::savedVersions(QString islandId)
{
    const auto api = _api;
    // The result type has to be named, since withToken cannot deduce T from the closure.
    return withToken<QList<IslandSceneSavedVersion>>(_tokens, [api, islandId](Supplier s) {
        return api->getData<QList<IslandSceneSavedVersion>>(worldPath(islandId, "saved-versions"), std::move(s),
                                                            decoder(&decodeIslandSceneSavedVersions));
    });
}

QCoro::Task<QList<IslandSceneSavedVersionRequest>>
ApiIslandSceneSavedVersionsRepository::savedVersionRequests(QString islandId)
{
    const auto api = _api;
    return withToken<QList<IslandSceneSavedVersionRequest>>(_tokens, [api, islandId](Supplier s) {
        return api->getData<QList<IslandSceneSavedVersionRequest>>(worldPath(islandId, "saved-version-requests"),
                                                                   std::move(s),
                                                                   decoder(&decodeIslandSceneSavedVersionRequests));
    });
}

QCoro::Task<IslandSceneSavedVersion> ApiIslandSceneSavedVersionsRepository::saveVersion(QString islandId,
                                                                                      QString sceneVersionId,
                                                                                      QString title)
{
    const auto api = _api;
    return withToken<IslandSceneSavedVersion>(_tokens, [api, islandId, sceneVersionId, title](Supplier s) {
        VantrelApiClient::PostOptions options;
        // Json strings are UTF-8, which is what toStdString yields.
        options.body = Json{{"sceneVersionId", sceneVersionId.toStdString()}, {"title", title.toStdString()}};
        return api->postData<IslandSceneSavedVersion>(worldPath(islandId, "saved-versions"), std::move(s),
                                                      decoder(&decodeIslandSceneSavedVersion), std::move(options));
    });
}

QCoro::Task<IslandSceneSavedVersionRequest>
ApiIslandSceneSavedVersionsRepository::requestSavedVersion(QString islandId, QString sceneVersionId)
{
    const auto api = _api;
    return withToken<IslandSceneSavedVersionRequest>(_tokens, [api, islandId, sceneVersionId](Supplier s) {
        VantrelApiClient::PostOptions options;
        // Names the scene version alone: unlike saveVersion, a request carries no title.
        options.body = Json{{"sceneVersionId", sceneVersionId.toStdString()}};
        return api->postData<IslandSceneSavedVersionRequest>(worldPath(islandId, "saved-version-requests"),
                                                             std::move(s),
                                                             decoder(&decodeIslandSceneSavedVersionRequest),
                                                             std::move(options));
    });
}

QCoro::Task<IslandSceneSavedVersionRequest>
ApiIslandSceneSavedVersionsRepository::decideSavedVersionRequest(bool approve, QString islandId, QString requestId)
{
    const auto api = _api;
    return withToken<IslandSceneSavedVersionRequest>(_tokens, [api, approve, islandId, requestId](Supplier s) {
        // The tail ends in a slash so that the id can follow it: approving request r1 gives a path
        // ending in /saved-version-requests/r1/approve.
        const QString path = worldPath(islandId, "saved-version-requests/") + apiPathSegment(requestId)
                             + (approve ? QStringLiteral("/approve") : QStringLiteral("/reject"));
        // Posts without options, as the path alone carries the decision; the answer is decoded as
        // the request itself.
        return api->postData<IslandSceneSavedVersionRequest>(path, std::move(s),
                                                             decoder(&decodeIslandSceneSavedVersionRequest));
    });
}

QCoro::Task<void> ApiIslandSceneSavedVersionsRepository::removeSavedVersion(QString islandId, QString versionId)
{
    const auto api = _api;
    // This closure is itself a coroutine, so its captures must outlive the suspension at co_await.
    // withToken sees to that by keeping the closure in its by-value `call` parameter until the
    // request has ended.
    return withToken<void>(_tokens, [api, islandId, versionId](Supplier s) -> QCoro::Task<void> {
        VantrelApiClient::DeleteOptions options;
        // deleteData gets the supplier inside its options, not as an argument of its own as
        // getData and postData do.
        options.accessTokenSupplier = std::move(s);
        // The content of the answer is not used: whatever Json arrives decodes to true, and that
        // result is dropped.
        VantrelApiClient::Decode<bool> ignore = [](Json) { return true; };
        (void)co_await api->deleteData<bool>(worldPath(islandId, "saved-versions/") + apiPathSegment(versionId),
                                             std::move(ignore), std::move(options));
    });
}

QCoro::Task<void> ApiIslandSceneSavedVersionsRepository::restoreSavedVersion(std::int64_t expectedPlanRevision,
                                                                           std::int64_t expectedSceneVersion,
                                                                           QString idempotencyKey, QString islandId,
                                                                           QString savedVersionId)
{
    const auto api = _api;
    // [=] captures `api` and the parameters but not `this`, because the body names no member.
    // Using _api in here would change that.
    return withToken<void>(_tokens, [=](Supplier s) -> QCoro::Task<void> {
        VantrelApiClient::SceneMutationOptions options;
        // The plan revision travels in the body, while the scene version and the idempotency key
        // are separate arguments of postSceneMutationData. Both numbers are std::int64_t, so
        // swapping them would still compile.
        options.body = Json{{"expectedPlanRevision", expectedPlanRevision}};
        VantrelApiClient::Decode<bool> ignore = [](Json) { return true; };
        const QString path =
            worldPath(islandId, "saved-versions/") + apiPathSegment(savedVersionId) + QStringLiteral("/restore");
        (void)co_await api->postSceneMutationData<bool>(path, std::move(s), std::move(ignore), expectedSceneVersion,
                                                        idempotencyKey, std::move(options));
    });
}

// Saving wins over requesting when both flags are set, so just one of the two calls is made. True
// means that this call succeeded; with neither flag nothing is sent and the result is false. A
// failed call comes out as its exception and not as false. The repository is taken by value, which
// keeps it alive across the co_await.
QCoro::Task<bool> keepAppliedSceneVersion(std::shared_ptr<IslandSceneSavedVersionsRepository> repository,
                                          bool wholeIslandAllowed, bool localAllowed, QString islandId,
                                          QString sceneVersionId)
{
    if (wholeIslandAllowed) {
        (void)co_await repository->saveVersion(islandId, sceneVersionId, QString::fromUtf16(kIslandSceneAppliedVersionTitle));
        co_return true;
    }
    if (localAllowed) {
        (void)co_await repository->requestSavedVersion(islandId, sceneVersionId);
        co_return true;
    }
    co_return false;
}
