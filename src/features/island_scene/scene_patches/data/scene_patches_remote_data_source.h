#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/island_scene/scene_patches/data/scene_patches_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Both types are named only through shared_ptr in this header, so forward declarations are enough
// and includers do not pull in the network headers.
class ApiAccessTokenSupplier;
class VantrelApiClient;

// The scene-patch and scene-version paths. Every write exists as the legacy request and as the
// scene-mutation request (V2) with the context's idempotency key and expected scene version.
class ScenePatchesRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using Context = SceneMutationContextPtr;
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~ScenePatchesRemoteDataSource() = default;

    // The cursor comes before the island id. A plain QString converts to the optional, so two
    // swapped strings would still compile; the same holds for listVersions.
    virtual QCoro::Task<ScenePatchListDto> listPatches(Supplier supplier, std::optional<QString> cursor,
                                                       QString islandId) = 0;
    virtual QCoro::Task<SceneVersionListDto> listVersions(Supplier supplier, std::optional<QString> cursor,
                                                          QString islandId) = 0;
    // Parameters are taken by value across the interface, so an implementation may move them into
    // a coroutine that outlives the call.
    virtual QCoro::Task<ScenePatchResponseDto> createPatch(Supplier supplier, ScenePatchDraft draft, QString islandId) = 0;
    // The context is last here, while the V2 patch actions take it directly after the supplier.
    virtual QCoro::Task<ScenePatchResponseDto> createPatchV2(Supplier supplier, ScenePatchDraft draft, QString islandId,
                                                             Context context) = 0;
    // Yields the patch together with a validation, unlike approve and reject, which yield the
    // patch alone.
    virtual QCoro::Task<ScenePatchValidationResponseDto> validatePatch(Supplier supplier, QString patchId) = 0;
    virtual QCoro::Task<ScenePatchValidationResponseDto> validatePatchV2(Supplier supplier, Context context,
                                                                         QString patchId) = 0;
    virtual QCoro::Task<ScenePatchResponseDto> approvePatch(Supplier supplier, QString patchId) = 0;
    virtual QCoro::Task<ScenePatchResponseDto> approvePatchV2(Supplier supplier, Context context, QString patchId) = 0;
    virtual QCoro::Task<ScenePatchResponseDto> rejectPatch(Supplier supplier, QString patchId) = 0;
    // Needs a context like the other V2 writes, although its scene version is not sent for this
    // action.
    virtual QCoro::Task<ScenePatchResponseDto> rejectPatchV2(Supplier supplier, Context context, QString patchId) = 0;
    // Commit and rollback yield both the patch and a scene version, so a caller can update the two
    // from one answer.
    virtual QCoro::Task<ScenePatchCommitResponseDto> commitPatch(Supplier supplier, QString patchId) = 0;
    virtual QCoro::Task<ScenePatchCommitResponseDto> commitPatchV2(Supplier supplier, Context context,
                                                                   QString patchId) = 0;
    virtual QCoro::Task<ScenePatchCommitResponseDto> rollbackPatch(Supplier supplier, QString patchId) = 0;
    virtual QCoro::Task<ScenePatchCommitResponseDto> rollbackPatchV2(Supplier supplier, Context context,
                                                                     QString patchId) = 0;
    // Island id and version id are both QString, so the compiler does not notice if they are
    // swapped.
    virtual QCoro::Task<SceneVersionResponseDto> restoreVersion(Supplier supplier, QString islandId,
                                                                QString versionId) = 0;
    // The context stands between the two ids here. Its expected plan revision also goes into the
    // body, which no other V2 write here does.
    virtual QCoro::Task<SceneVersionResponseDto> restoreVersionV2(Supplier supplier, QString islandId, Context context,
                                                                  QString versionId) = 0;
};

class HttpScenePatchesRemoteDataSource final : public ScenePatchesRemoteDataSource {
public:
    // The client must not be null: the request helpers use it without a check.
    explicit HttpScenePatchesRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<ScenePatchListDto> listPatches(Supplier supplier, std::optional<QString> cursor,
                                               QString islandId) override;
    QCoro::Task<SceneVersionListDto> listVersions(Supplier supplier, std::optional<QString> cursor,
                                                  QString islandId) override;
    QCoro::Task<ScenePatchResponseDto> createPatch(Supplier supplier, ScenePatchDraft draft, QString islandId) override;
    QCoro::Task<ScenePatchResponseDto> createPatchV2(Supplier supplier, ScenePatchDraft draft, QString islandId,
                                                     Context context) override;
    QCoro::Task<ScenePatchValidationResponseDto> validatePatch(Supplier supplier, QString patchId) override;
    QCoro::Task<ScenePatchValidationResponseDto> validatePatchV2(Supplier supplier, Context context,
                                                                 QString patchId) override;
    QCoro::Task<ScenePatchResponseDto> approvePatch(Supplier supplier, QString patchId) override;
    QCoro::Task<ScenePatchResponseDto> approvePatchV2(Supplier supplier, Context context, QString patchId) override;
    QCoro::Task<ScenePatchResponseDto> rejectPatch(Supplier supplier, QString patchId) override;
    QCoro::Task<ScenePatchResponseDto> rejectPatchV2(Supplier supplier, Context context, QString patchId) override;
    QCoro::Task<ScenePatchCommitResponseDto> commitPatch(Supplier supplier, QString patchId) override;
    QCoro::Task<ScenePatchCommitResponseDto> commitPatchV2(Supplier supplier, Context context, QString patchId) override;
    QCoro::Task<ScenePatchCommitResponseDto> rollbackPatch(Supplier supplier, QString patchId) override;
    QCoro::Task<ScenePatchCommitResponseDto> rollbackPatchV2(Supplier supplier, Context context,
                                                             QString patchId) override;
    QCoro::Task<SceneVersionResponseDto> restoreVersion(Supplier supplier, QString islandId, QString versionId) override;
    QCoro::Task<SceneVersionResponseDto> restoreVersionV2(Supplier supplier, QString islandId, Context context,
                                                          QString versionId) override;

private:
    // Shared by both lists; `Dto` selects the decoder, and a missing or empty cursor asks for the
    // first page.
    template <typename Dto>
    QCoro::Task<Dto> list(Supplier supplier, QString path, std::optional<QString> cursor);
    // A `body` of std::nullopt sends the write without one, as the legacy patch actions and the
    // legacy restore do.
    template <typename Dto>
    QCoro::Task<Dto> write(Supplier supplier, QString path, std::optional<Json> body);
    // `expectsVersion` false sends no "expectedSceneVersion" (reject).
    template <typename Dto>
    QCoro::Task<Dto> writeV2(Supplier supplier, QString path, Json body, Context context, bool expectsVersion = true);
    // The writes on one patch: POST /scene-patches/{patchId}/{action}, V2 with an empty body.
    template <typename Dto>
    QCoro::Task<Dto> patchWrite(Supplier supplier, const QString &patchId, const char *action);
    // Must be given the same `expectsVersion` rule as writeV2, to which it passes the flag; both
    // defaults are true, so leaving it out sends the version.
    template <typename Dto>
    QCoro::Task<Dto> patchWriteV2(Supplier supplier, Context context, const QString &patchId, const char *action,
                                  bool expectsVersion = true);

    // Shared, not owned alone: each running request holds its own copy, so destroying this object
    // does not pull the client from under it.
    std::shared_ptr<VantrelApiClient> _api;
};
