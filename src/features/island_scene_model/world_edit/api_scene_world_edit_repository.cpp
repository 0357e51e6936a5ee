/*
 * Creates and commits world edit patches through the remote data source and turns its replies into
 * the repository's result types. Both methods take a token supplier from the stored tokens and
 * give the same one to the request and to whilePrincipalCurrent, which wraps it. A failure of the
 * awaited call passes through to the caller.
 */
#include "features/island_scene_model/world_edit/api_scene_world_edit_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_scene_model/world_edit/scene_world_edit_failures.h"
#include "features/island_scene_model/world_edit/scene_world_edit_remote_data_source.h"
#include "shared/json/json.h"

ApiSceneWorldEditRepository::ApiSceneWorldEditRepository(std::shared_ptr<SceneWorldEditRemoteDataSource> remote,
                                                         std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<SceneWorldCreatedPatch> ApiSceneWorldEditRepository::createPatch(QString islandId,
                                                                             std::int64_t expectedPlanRevision,
                                                                             SceneMutationContextPtr context,
                                                                             Json operations)
{
    // A coroutine does not keep its object alive, so the shared pointer is copied into the frame
    // and no member is used after the suspension.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The operations are moved into the request and must not be read afterwards.
    const SceneWorldPatchMutationDto dto = co_await whilePrincipalCurrent(
        supplier, remote->createPatch(islandId, expectedPlanRevision, context, std::move(operations), supplier));
    co_return SceneWorldCreatedPatch{dto.patchId, dto.islandId, dto.expectedPlanRevision};
}

QCoro::Task<SceneWorldCommittedPatch> ApiSceneWorldEditRepository::commitPatch(QString patchId,
                                                                               std::int64_t expectedPlanRevision,
                                                                               SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const SceneWorldPatchMutationDto dto =
        co_await whilePrincipalCurrent(supplier, remote->commitPatch(patchId, expectedPlanRevision, context, supplier));
    // Read after the await, from the context and not from the reply. If it holds no version the
    // call fails, even though the commit request itself has returned normally, so an exception
    // here does not prove that nothing was committed. The context must not be null.
    const auto resulting = context->resultingSceneVersion();
    if (!resulting)
        throw SceneWorldEditFailures::invalidEditData();
    co_return SceneWorldCommittedPatch{dto.patchId, dto.islandId, dto.expectedPlanRevision, *resulting};
}
