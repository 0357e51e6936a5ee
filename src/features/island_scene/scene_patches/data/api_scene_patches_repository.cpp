/*
 * Forwards scene-patch operations to a remote data source. A method wraps its arguments in a
 * closure that names the data-source call; run() supplies the data source and a token supplier,
 * applies the principal check and converts the result to its domain type. The V2 methods take the
 * same route and pass a Context along. The closures hold copies of the arguments, so a task can go
 * on after the method that made it has returned.
 */
#include "features/island_scene/scene_patches/data/api_scene_patches_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_scene/scene_patches/data/scene_patches_remote_data_source.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
using Remote = std::shared_ptr<ScenePatchesRemoteDataSource>;

} // namespace

ApiScenePatchesRepository::ApiScenePatchesRepository(std::shared_ptr<ScenePatchesRemoteDataSource> remote,
                                                     std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

// Stands above its users because an `auto` return type must be deduced before a call to it can be
// compiled. Being a template defined in this source file, it can be used from here only.
template <typename Call>
auto ApiScenePatchesRepository::run(Call call)
{
    // The inner lambda captures this local copy and not `this`, so the data source stays alive for
    // the call even if the repository is destroyed meanwhile.
    const Remote remote = _remote;
    // Reads from the inside out: the closure makes the request, storedPrincipalCall surrounds it
    // with the supplier and the check, and domainOf converts what comes out of that.
    return domainOf(storedPrincipalCall(_tokens, [remote, call](Supplier s) { return call(*remote, std::move(s)); }));
}

QCoro::Task<ScenePatchList> ApiScenePatchesRepository::fetchPatches(QString islandId, std::optional<QString> cursor)
{
    // Reads a single page: `cursor` goes on unchanged, none included, and the nextCursor of the
    // result is not followed here. The data source takes the cursor before the island id, the
    // reverse of this method.
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.listPatches(std::move(s), cursor, islandId); });
}

QCoro::Task<SceneVersionList> ApiScenePatchesRepository::fetchVersions(QString islandId, std::optional<QString> cursor)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.listVersions(std::move(s), cursor, islandId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::createPatch(ScenePatchDraft draft, QString islandId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.createPatch(std::move(s), draft, islandId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::createPatchV2(ScenePatchDraft draft, QString islandId,
                                                                 Context context)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) {
        // The context comes last in this call, whereas the V2 calls on a patch id take it before
        // the id.
        return r.createPatchV2(std::move(s), draft, islandId, context);
    });
}

QCoro::Task<ScenePatchValidationResult> ApiScenePatchesRepository::validatePatch(QString patchId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.validatePatch(std::move(s), patchId); });
}

QCoro::Task<ScenePatchValidationResult> ApiScenePatchesRepository::validatePatchV2(QString patchId, Context context)
{
    return run(
        [=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.validatePatchV2(std::move(s), context, patchId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::approvePatch(QString patchId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.approvePatch(std::move(s), patchId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::approvePatchV2(QString patchId, Context context)
{
    return run(
        [=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.approvePatchV2(std::move(s), context, patchId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::rejectPatch(QString patchId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.rejectPatch(std::move(s), patchId); });
}

QCoro::Task<ScenePatch> ApiScenePatchesRepository::rejectPatchV2(QString patchId, Context context)
{
    return run(
        [=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.rejectPatchV2(std::move(s), context, patchId); });
}

QCoro::Task<ScenePatchCommitResult> ApiScenePatchesRepository::commitPatch(QString patchId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.commitPatch(std::move(s), patchId); });
}

QCoro::Task<ScenePatchCommitResult> ApiScenePatchesRepository::commitPatchV2(QString patchId, Context context)
{
    return run(
        [=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.commitPatchV2(std::move(s), context, patchId); });
}

QCoro::Task<ScenePatchCommitResult> ApiScenePatchesRepository::rollbackPatch(QString patchId)
{
    // A rollback yields the same result type as commitPatch, so callers can handle both alike.
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.rollbackPatch(std::move(s), patchId); });
}

QCoro::Task<ScenePatchCommitResult> ApiScenePatchesRepository::rollbackPatchV2(QString patchId, Context context)
{
    return run(
        [=](ScenePatchesRemoteDataSource &r, Supplier s) { return r.rollbackPatchV2(std::move(s), context, patchId); });
}

QCoro::Task<SceneVersionRestoreResult> ApiScenePatchesRepository::restoreVersion(QString islandId, QString versionId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) {
        // Both ids are QString, so the compiler would not notice them swapped; the island goes
        // first.
        return r.restoreVersion(std::move(s), islandId, versionId);
    });
}

QCoro::Task<SceneVersionRestoreResult> ApiScenePatchesRepository::restoreVersionV2(QString islandId, Context context,
                                                                                   QString versionId)
{
    return run([=](ScenePatchesRemoteDataSource &r, Supplier s) {
        // Here the context stands between the two ids, matching neither createPatchV2 nor the V2
        // calls on a patch id.
        return r.restoreVersionV2(std::move(s), islandId, context, versionId);
    });
}
