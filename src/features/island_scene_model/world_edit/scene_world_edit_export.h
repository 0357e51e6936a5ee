#pragma once

#include "features/island_scene_model/world_edit/scene_world_edit_operation.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

// The exact world an edit preview was made on: the island, the host owner, the shown scene version
// and projection, the owner's revision and the surface generation. Built by the scene shell.
struct SceneWorldEditExportFence {
    QString islandId;
    QString actorId;
    std::int64_t sceneVersion = 0;
    std::int64_t expectedPlanRevision = 0;
    QString contentHash;
    std::optional<QString> surfaceContentHash;
    std::int64_t ownerRevision = 0;
    std::int64_t surfaceGeneration = 0;

    friend bool operator==(const SceneWorldEditExportFence &, const SceneWorldEditExportFence &) = default;
};

// The renderer's export of an edit preview: whether it considers the preview valid and its 0..16
// operations. Immutable.
class SceneWorldEditExport {
public:
    SceneWorldEditExport(bool valid, SceneWorldEditOperations operations);

    [[nodiscard]] bool valid() const { return _valid; }
    [[nodiscard]] const SceneWorldEditOperations &operations() const { return _operations; }
    // Valid and at least one operation.
    [[nodiscard]] bool canCommit() const { return _valid && !_operations.isEmpty(); }
    // The operations' canonical JSON forms, as one list in order.
    [[nodiscard]] nlohmann::ordered_json toOperationsJson() const;

private:
    bool _valid;
    SceneWorldEditOperations _operations;
};

// Reads the renderer's export object against the fence it must have been made on. Throws
// FormatError at the first violation; "Scene World edit export fence mismatch." when it names
// another island, plan revision, content hash, owner revision or surface generation. The fence's
// actor, scene version and surface hash are not compared here.
[[nodiscard]] SceneWorldEditExport decodeSceneWorldEditExport(const nlohmann::ordered_json &value,
                                                              const SceneWorldEditExportFence &fence);
