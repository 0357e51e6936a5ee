/*
 * Decodes the renderer's export object into a validity flag and a list of operations. The shape is
 * checked first, then the fence values one by one, and the operations last, so an export made on
 * another world fails before its operations are read.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"

#include "features/island_scene_model/world_edit/scene_world_edit_readers_p.h"

#include <array>
#include <limits>
#include <string_view>

namespace {

using namespace world_edit_detail;

constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
// The complete key set of the export object, handed to requireExactKeys.
constexpr std::array<std::string_view, 8> kExportKeys{"schemaVersion",     "islandId", "planRevision", "contentHash",
                                                      "ownerRevision",     "surfaceGeneration", "valid",
                                                      "operations"};

void requireFence(bool same)
{
    if (!same)
        fail("Scene World edit export fence mismatch.");
}

} // namespace

SceneWorldEditExport::SceneWorldEditExport(bool valid, SceneWorldEditOperations operations)
    : _valid(valid), _operations(std::move(operations))
{
}

Json SceneWorldEditExport::toOperationsJson() const
{
    // Encodes from the decoded operations, so the result does not depend on how the renderer wrote
    // them.
    return sceneWorldEditOperationsJson(_operations);
}

SceneWorldEditExport decodeSceneWorldEditExport(const Json &value, const SceneWorldEditExportFence &fence)
{
    if (!value.is_object())
        fail(labelMessage("root"));
    requireExactKeys(value, kExportKeys, "root");
    (void)labelledInteger(value, "schemaVersion", 1, 1);
    requireFence(textEquals(member(value, "islandId"), fence.islandId.toStdString()));
    // A plan revision starts at 1, whereas the owner revision and the surface generation below may
    // be 0.
    requireFence(labelledInteger(value, "planRevision", 1, kMaxInt32) == fence.expectedPlanRevision);
    requireFence(textEquals(member(value, "contentHash"), fence.contentHash.toStdString()));
    requireFence(labelledInteger(value, "ownerRevision", 0, kMaxInt32) == fence.ownerRevision);
    requireFence(labelledInteger(value, "surfaceGeneration", 0, kMaxInt32) == fence.surfaceGeneration);
    const Json *valid = member(value, "valid");
    if (!valid || !valid->is_boolean())
        fail("Invalid preview validity.");
    // Relies on the key check above, as at() throws the JSON library's own exception for an absent
    // key.
    const Json &operations = value.at("operations");
    // An empty list is refused here only for a valid preview. A value that is not an array goes on
    // to the list decoder, which is also told whether the preview is invalid.
    if (valid->get<bool>() && operations.is_array() && operations.empty())
        fail("A valid preview must not be empty.");
    return SceneWorldEditExport(valid->get<bool>(), decodeSceneWorldEditOperationList(operations, !valid->get<bool>()));
}
