/*
 * Describes the two network steps of a world edit as an interface of asynchronous calls.
 * createPatch answers with a patch id, which is what commitPatch needs, and both return the same
 * few identity fields of the patch.
 */
#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

class ApiAccessTokenSupplier;

// What the world-edit decoders take from a patch object of the service.
struct SceneWorldPatchMutationDto {
    QString patchId;
    QString islandId;
    // 0 means not filled in: the patch decoder accepts only 1 up to the 32-bit maximum.
    std::int64_t expectedPlanRevision = 0;

    friend bool operator==(const SceneWorldPatchMutationDto &, const SceneWorldPatchMutationDto &) = default;
};

// The service's scene-patch calls of a world edit.
class SceneWorldEditRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

    virtual ~SceneWorldEditRemoteDataSource() = default;

    // The arguments are taken by value, since a coroutine that suspends could otherwise be left
    // with references to objects the caller has destroyed.
    [[nodiscard]] virtual QCoro::Task<SceneWorldPatchMutationDto> createPatch(QString islandId,
                                                                              std::int64_t expectedPlanRevision,
                                                                              SceneMutationContextPtr context,
                                                                              nlohmann::ordered_json operations,
                                                                              Supplier supplier) = 0;
    // Takes no island id; the island is learned from the result.
    [[nodiscard]] virtual QCoro::Task<SceneWorldPatchMutationDto> commitPatch(QString patchId,
                                                                              std::int64_t expectedPlanRevision,
                                                                              SceneMutationContextPtr context,
                                                                              Supplier supplier) = 0;
};
