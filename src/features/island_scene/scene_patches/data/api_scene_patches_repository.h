/*
 * Declares a scene-patch repository that adds the stored token and the principal check to a remote
 * data source. The two fetches exist in one form; the other operations exist in a plain form and
 * in a V2 form that also takes a Context. The methods return QCoro tasks with domain values, so
 * callers do not see the data source's own types. Between calls the object holds just its two
 * shared pointers.
 */
#pragma once

#include "features/island_scene/scene_patches/domain/scene_patches_repository.h"

#include <memory>

class AuthTokenStorage;
class ScenePatchesRemoteDataSource;

// Each call with a fresh stored-token supplier, checked against a change of principal.
class ApiScenePatchesRepository final : public ScenePatchesRepository {
public:
    ApiScenePatchesRepository(std::shared_ptr<ScenePatchesRemoteDataSource> remote,
                              std::shared_ptr<AuthTokenStorage> tokens);

    // The returned list carries a nextCursor of its own, which the caller passes back as `cursor`
    // to read on.
    QCoro::Task<ScenePatchList> fetchPatches(QString islandId, std::optional<QString> cursor) override;
    QCoro::Task<SceneVersionList> fetchVersions(QString islandId, std::optional<QString> cursor) override;
    QCoro::Task<ScenePatch> createPatch(ScenePatchDraft draft, QString islandId) override;
    QCoro::Task<ScenePatch> createPatchV2(ScenePatchDraft draft, QString islandId, Context context) override;
    QCoro::Task<ScenePatchValidationResult> validatePatch(QString patchId) override;
    QCoro::Task<ScenePatchValidationResult> validatePatchV2(QString patchId, Context context) override;
    QCoro::Task<ScenePatch> approvePatch(QString patchId) override;
    QCoro::Task<ScenePatch> approvePatchV2(QString patchId, Context context) override;
    QCoro::Task<ScenePatch> rejectPatch(QString patchId) override;
    QCoro::Task<ScenePatch> rejectPatchV2(QString patchId, Context context) override;
    QCoro::Task<ScenePatchCommitResult> commitPatch(QString patchId) override;
    QCoro::Task<ScenePatchCommitResult> commitPatchV2(QString patchId, Context context) override;
    QCoro::Task<ScenePatchCommitResult> rollbackPatch(QString patchId) override;
    QCoro::Task<ScenePatchCommitResult> rollbackPatchV2(QString patchId, Context context) override;
    QCoro::Task<SceneVersionRestoreResult> restoreVersion(QString islandId, QString versionId) override;
    // The context sits between the two ids, unlike in the V2 methods above, where it comes last.
    QCoro::Task<SceneVersionRestoreResult> restoreVersionV2(QString islandId, Context context,
                                                            QString versionId) override;

private:
    // The data-source call `call(remote, supplier)` under the principal check, mapped to its domain value.
    template <typename Call>
    auto run(Call call);

    // Must not be null, as run dereferences it without a check.
    std::shared_ptr<ScenePatchesRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
