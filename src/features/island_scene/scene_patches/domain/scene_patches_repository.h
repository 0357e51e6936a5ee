/*
 * Declares the asynchronous access to scene patches and versions that an implementation has to
 * supply. Patches are created from a draft and then validated, approved or rejected, committed and
 * rolled back by id, while a version is restored by island and version id. Commit and rollback
 * return the changed patch together with a version. Each write exists in a plain form and in a V2
 * form that also takes a mutation context.
 */
#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/island_scene/scene_patches/domain/scene_patch_models.h"

#include <qcoro/qcorotask.h>

#include <optional>

// Scene patches and versions of the signed-in principal's islands. Each V2 write carries the
// scene-mutation context the island's coordinator made for it.
class ScenePatchesRepository {
public:
    using Context = SceneMutationContextPtr;
    // Virtual so that an implementation can be deleted through this interface.
    virtual ~ScenePatchesRepository() = default;

    // Parameters are taken by value because a coroutine may outlive the caller's arguments; a
    // reference could dangle after a suspension.
    virtual QCoro::Task<ScenePatchList> fetchPatches(QString islandId, std::optional<QString> cursor = {}) = 0;
    virtual QCoro::Task<SceneVersionList> fetchVersions(QString islandId, std::optional<QString> cursor = {}) = 0;
    virtual QCoro::Task<ScenePatch> createPatch(ScenePatchDraft draft, QString islandId) = 0;
    virtual QCoro::Task<ScenePatch> createPatchV2(ScenePatchDraft draft, QString islandId, Context context) = 0;
    virtual QCoro::Task<ScenePatchValidationResult> validatePatch(QString patchId) = 0;
    virtual QCoro::Task<ScenePatchValidationResult> validatePatchV2(QString patchId, Context context) = 0;
    virtual QCoro::Task<ScenePatch> approvePatch(QString patchId) = 0;
    virtual QCoro::Task<ScenePatch> approvePatchV2(QString patchId, Context context) = 0;
    virtual QCoro::Task<ScenePatch> rejectPatch(QString patchId) = 0;
    virtual QCoro::Task<ScenePatch> rejectPatchV2(QString patchId, Context context) = 0;
    virtual QCoro::Task<ScenePatchCommitResult> commitPatch(QString patchId) = 0;
    virtual QCoro::Task<ScenePatchCommitResult> commitPatchV2(QString patchId, Context context) = 0;
    virtual QCoro::Task<ScenePatchCommitResult> rollbackPatch(QString patchId) = 0;
    virtual QCoro::Task<ScenePatchCommitResult> rollbackPatchV2(QString patchId, Context context) = 0;
    virtual QCoro::Task<SceneVersionRestoreResult> restoreVersion(QString islandId, QString versionId) = 0;
    // Here the context comes before the version id, unlike in the other V2 calls, where it is
    // last.
    virtual QCoro::Task<SceneVersionRestoreResult> restoreVersionV2(QString islandId, Context context,
                                                                    QString versionId) = 0;
};
