/*
 * Turns calls about scene patches and scene versions into HTTP requests and decodes the answers
 * into transfer objects. The public methods choose a path, a body and a result type; they are
 * plain functions that forward to private helpers, of which list, write and writeV2 are the
 * coroutines that fill the client's options and await it. Legacy writes end in write, V2 writes in
 * writeV2, which adds the context's idempotency key, meta recorder and, except for reject, scene
 * version. The only state is the shared client, which no call replaces.
 */
#include "features/island_scene/scene_patches/data/scene_patches_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

namespace {

// Handed to the decoder of each response type here, so this value alone does not tell which
// request got malformed data.
const QString invalidData = QStringLiteral("INVALID_SCENE_PATCH_DATA");

// Only the id passes through apiPathSegment; `tail` is appended as it stands, so it must bring its
// own leading slash and be finished Latin-1 path text.
QString islandPath(const QString &islandId, const char *tail)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QLatin1String(tail);
}

// If apiPathSegment leaves a plain id unchanged, "p1" with "commit" gives
// "/scene-patches/p1/commit".
QString patchPath(const QString &patchId, const char *action)
{
    return QStringLiteral("/scene-patches/") + apiPathSegment(patchId) + u'/' + QLatin1String(action);
}

// Depends on the trailing slash of the tail: plain ids "i1" and "v2" give
// "/islands/i1/scene-versions/v2/restore".
QString restorePath(const QString &islandId, const QString &versionId)
{
    return islandPath(islandId, "/scene-versions/") + apiPathSegment(versionId) + QStringLiteral("/restore");
}

} // namespace

HttpScenePatchesRemoteDataSource::HttpScenePatchesRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

// The template helpers can be defined in this source file because they are private and only the
// methods below instantiate them.
template <typename Dto>
QCoro::Task<Dto> HttpScenePatchesRemoteDataSource::list(Supplier supplier, QString path, std::optional<QString> cursor)
{
    // The copy lives in the coroutine frame and keeps the client alive while the request is
    // pending, even if this data source is destroyed meanwhile. No member is touched after this
    // line.
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // The page size is fixed for both lists; callers reach further entries through the cursor, not
    // through a larger limit.
    options.queryParameters.append({QStringLiteral("limit"), QStringLiteral("50")});
    // A missing cursor and an empty one are treated alike: the parameter is left out instead of
    // being sent blank.
    if (cursor && !cursor->isEmpty())
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    co_return co_await api->getData<Dto>(std::move(path), supplier, apiDataDecoder<Dto>(invalidData), std::move(options));
}

// Path and body are taken by value, since a coroutine that suspends must own what it still needs.
template <typename Dto>
QCoro::Task<Dto> HttpScenePatchesRemoteDataSource::write(Supplier supplier, QString path, std::optional<Json> body)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    // std::nullopt leaves the body unset, which is not the same as the empty JSON object the V2
    // patch actions send.
    options.body = std::move(body);
    co_return co_await api->postData<Dto>(std::move(path), supplier, apiDataDecoder<Dto>(invalidData), std::move(options));
}

// The context must not be null, as it is dereferenced unchecked. Holding it by value keeps it
// alive until the request has finished.
template <typename Dto>
QCoro::Task<Dto> HttpScenePatchesRemoteDataSource::writeV2(Supplier supplier, QString path, Json body, Context context,
                                                           bool expectsVersion)
{
    const auto api = _api;
    VantrelApiClient::SceneMutationOptions options;
    options.body = std::move(body);
    // Has to be set before the options are moved into the call below.
    options.onMeta = context->metaRecorder();
    // The version is read while the request is built, not when the answer arrives. With a context
    // at version 7 this is 7; with `expectsVersion` false it is std::nullopt whatever the context
    // holds.
    const auto expected = expectsVersion ? std::optional<std::int64_t>(context->sceneVersion()) : std::nullopt;
    co_return co_await api->postSceneMutationData<Dto>(std::move(path), supplier, apiDataDecoder<Dto>(invalidData),
                                                       expected, context->idempotencyKey(), std::move(options));
}

// Not a coroutine itself: `patchId` and `action` are used up in building the path before the task
// is returned, so the caller's string need not outlive the request. Turning this into a coroutine
// would lose that.
template <typename Dto>
QCoro::Task<Dto> HttpScenePatchesRemoteDataSource::patchWrite(Supplier supplier, const QString &patchId, const char *action)
{
    return write<Dto>(std::move(supplier), patchPath(patchId, action), std::nullopt);
}

// Uses its reference parameters up before returning, as patchWrite does, and passes
// `expectsVersion` on unchanged.
template <typename Dto>
QCoro::Task<Dto> HttpScenePatchesRemoteDataSource::patchWriteV2(Supplier supplier, Context context,
                                                                const QString &patchId, const char *action,
                                                                bool expectsVersion)
{
    return writeV2<Dto>(std::move(supplier), patchPath(patchId, action), Json::object(), std::move(context),
                        expectsVersion);
}

QCoro::Task<ScenePatchListDto> HttpScenePatchesRemoteDataSource::listPatches(Supplier supplier,
                                                                             std::optional<QString> cursor,
                                                                             QString islandId)
{
    return list<ScenePatchListDto>(std::move(supplier), islandPath(islandId, "/scene-patches"), std::move(cursor));
}

QCoro::Task<SceneVersionListDto> HttpScenePatchesRemoteDataSource::listVersions(Supplier supplier,
                                                                                std::optional<QString> cursor,
                                                                                QString islandId)
{
    return list<SceneVersionListDto>(std::move(supplier), islandPath(islandId, "/scene-versions"), std::move(cursor));
}

// The draft is turned into JSON before the task is returned, so the request does not depend on it
// afterwards.
QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::createPatch(Supplier supplier,
                                                                                 ScenePatchDraft draft, QString islandId)
{
    return write<ScenePatchResponseDto>(std::move(supplier), islandPath(islandId, "/scene-patches"),
                                        scenePatchDraftToJson(draft));
}

// Sends the same path and body as createPatch; the difference lies in the context, whose scene
// version is sent because `expectsVersion` keeps its default of true.
QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::createPatchV2(Supplier supplier,
                                                                                   ScenePatchDraft draft,
                                                                                   QString islandId, Context context)
{
    return writeV2<ScenePatchResponseDto>(std::move(supplier), islandPath(islandId, "/scene-patches"),
                                          scenePatchDraftToJson(draft), std::move(context));
}

QCoro::Task<ScenePatchValidationResponseDto> HttpScenePatchesRemoteDataSource::validatePatch(Supplier supplier, QString patchId)
{
    return patchWrite<ScenePatchValidationResponseDto>(std::move(supplier), patchId, "validate");
}

QCoro::Task<ScenePatchValidationResponseDto> HttpScenePatchesRemoteDataSource::validatePatchV2(Supplier supplier, Context context,
                                                                                               QString patchId)
{
    return patchWriteV2<ScenePatchValidationResponseDto>(std::move(supplier), std::move(context), patchId, "validate");
}

QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::approvePatch(Supplier supplier, QString patchId)
{
    return patchWrite<ScenePatchResponseDto>(std::move(supplier), patchId, "approve");
}

QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::approvePatchV2(Supplier supplier, Context context,
                                                                                    QString patchId)
{
    return patchWriteV2<ScenePatchResponseDto>(std::move(supplier), std::move(context), patchId, "approve");
}

QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::rejectPatch(Supplier supplier, QString patchId)
{
    return patchWrite<ScenePatchResponseDto>(std::move(supplier), patchId, "reject");
}

// The explicit false makes this the one V2 write without an expected scene version; the
// idempotency key is still sent.
QCoro::Task<ScenePatchResponseDto> HttpScenePatchesRemoteDataSource::rejectPatchV2(Supplier supplier, Context context,
                                                                                   QString patchId)
{
    return patchWriteV2<ScenePatchResponseDto>(std::move(supplier), std::move(context), patchId, "reject", false);
}

QCoro::Task<ScenePatchCommitResponseDto> HttpScenePatchesRemoteDataSource::commitPatch(Supplier supplier, QString patchId)
{
    return patchWrite<ScenePatchCommitResponseDto>(std::move(supplier), patchId, "commit");
}

QCoro::Task<ScenePatchCommitResponseDto> HttpScenePatchesRemoteDataSource::commitPatchV2(Supplier supplier, Context context,
                                                                                         QString patchId)
{
    return patchWriteV2<ScenePatchCommitResponseDto>(std::move(supplier), std::move(context), patchId, "commit");
}

QCoro::Task<ScenePatchCommitResponseDto> HttpScenePatchesRemoteDataSource::rollbackPatch(Supplier supplier, QString patchId)
{
    return patchWrite<ScenePatchCommitResponseDto>(std::move(supplier), patchId, "rollback");
}

// Keeps the default `expectsVersion`, so a rollback carries the context's scene version just as a
// commit does.
QCoro::Task<ScenePatchCommitResponseDto> HttpScenePatchesRemoteDataSource::rollbackPatchV2(Supplier supplier, Context context,
                                                                                           QString patchId)
{
    return patchWriteV2<ScenePatchCommitResponseDto>(std::move(supplier), std::move(context), patchId, "rollback");
}

QCoro::Task<SceneVersionResponseDto> HttpScenePatchesRemoteDataSource::restoreVersion(Supplier supplier,
                                                                                      QString islandId,
                                                                                      QString versionId)
{
    return write<SceneVersionResponseDto>(std::move(supplier), restorePath(islandId, versionId), std::nullopt);
}

QCoro::Task<SceneVersionResponseDto> HttpScenePatchesRemoteDataSource::restoreVersionV2(Supplier supplier,
                                                                                        QString islandId,
                                                                                        Context context,
                                                                                        QString versionId)
{
    // Built in its own statement because the next one moves `context` away. Argument order is
    // unspecified, so reading the context inside that call could meet an already emptied pointer.
    Json body = context->withExpectedPlanRevision(Json::object());
    return writeV2<SceneVersionResponseDto>(std::move(supplier), restorePath(islandId, versionId), std::move(body),
                                            std::move(context));
}
