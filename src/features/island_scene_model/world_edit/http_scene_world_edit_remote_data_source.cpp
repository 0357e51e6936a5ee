/*
 * Turns the creation and the commit of a world-edit patch into POST calls of the API client. Each
 * method prepares a path, a JSON body and a decoder that is bound to the request's own values, so
 * the answer is decoded against what was asked. The mutation context must not be null, since both
 * methods dereference it for the scene version, the idempotency key and the meta recorder.
 */
#include "features/island_scene_model/world_edit/http_scene_world_edit_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_scene_model/world_edit/scene_world_edit_failures.h"
#include "features/island_scene_model/world_edit/scene_world_edit_operation.h"
#include "features/island_scene_model/world_edit/scene_world_patch_dto.h"
#include "shared/json/json.h"

namespace {

// A format error of the answer is the world-edit data failure with its own message.
std::function<SceneWorldPatchMutationDto(Json)> guarded(std::function<SceneWorldPatchMutationDto(const Json &)> read)
{
    // Other exceptions of the reader pass through untranslated.
    return [read = std::move(read)](Json data) {
        try {
            return read(data);
        } catch (const FormatError &) {
            throw SceneWorldEditFailures::invalidEditData();
        }
    };
}

ApiSceneMutationOptions optionsFor(const SceneMutationContextPtr &context, Json body)
{
    ApiSceneMutationOptions options;
    options.body = std::move(body);
    options.onMeta = context->metaRecorder();
    return options;
}

QString createPath(const QString &islandId)
{
    // The id goes through apiPathSegment on its own, so the slashes of the literals remain the
    // path's separators.
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/scene-patches");
}

QString commitPath(const QString &patchId)
{
    return QStringLiteral("/scene-patches/") + apiPathSegment(patchId) + QStringLiteral("/commit");
}

Json createBody(std::int64_t expectedPlanRevision, const Json &operations)
{
    // The inner pairs each start with a string, which makes the JSON library build an object here
    // rather than an array.
    return Json{{"source", "MANUAL"},
                {"title", "编辑岛屿世界"},
                {"expectedPlanRevision", expectedPlanRevision},
                {"operations", operations}};
}

Json commitBody(std::int64_t expectedPlanRevision)
{
    return Json{{"expectedPlanRevision", expectedPlanRevision}};
}

} // namespace

HttpSceneWorldEditRemoteDataSource::HttpSceneWorldEditRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QCoro::Task<SceneWorldPatchMutationDto> HttpSceneWorldEditRemoteDataSource::createPatch(
    QString islandId, std::int64_t expectedPlanRevision, SceneMutationContextPtr context, Json operations,
    Supplier supplier)
{
    // The local copy keeps the client alive across the await, even if this data source is
    // destroyed meanwhile.
    const auto api = _api;
    // Done outside the guarded reader, so a FormatError from here keeps its type. The same
    // canonical value goes into the body and into the decoder.
    const Json canonical = sceneWorldEditOperationsJson(decodeSceneWorldEditOperations(operations));
    Json body = createBody(expectedPlanRevision, canonical);
    auto decode = guarded([islandId, expectedPlanRevision, canonical](const Json &data) {
        return decodeSceneWorldCreatedPatchData(data, islandId, expectedPlanRevision, canonical);
    });
    const QString path = createPath(islandId);
    co_return co_await api->postSceneMutationData<SceneWorldPatchMutationDto>(
        path, supplier, std::move(decode), context->sceneVersion(), context->idempotencyKey(),
        optionsFor(context, std::move(body)));
}

QCoro::Task<SceneWorldPatchMutationDto> HttpSceneWorldEditRemoteDataSource::commitPatch(
    QString patchId, std::int64_t expectedPlanRevision, SceneMutationContextPtr context, Supplier supplier)
{
    const auto api = _api;
    // Captures copies, because the decoder runs after the answer has arrived.
    auto decode = guarded([patchId, expectedPlanRevision](const Json &data) {
        return decodeSceneWorldCommittedPatchData(data, patchId, expectedPlanRevision);
    });
    const QString path = commitPath(patchId);
    co_return co_await api->postSceneMutationData<SceneWorldPatchMutationDto>(
        path, supplier, std::move(decode), context->sceneVersion(), context->idempotencyKey(),
        optionsFor(context, commitBody(expectedPlanRevision)));
}
