#pragma once

#include "features/island_scene_model/data/scene_asset_manifest_dto.h"
#include "features/island_scene_model/data/scene_bundle_header_dto.h"
#include "features/island_scene_model/data/scene_graph_dto.h"
#include "features/island_scene_model/data/scene_iso_date_time.h"
#include "features/island_scene_model/data/scene_object_dto.h"
#include "features/island_scene_model/data/scene_voice_room_dto.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"

#include "shared/json/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SceneWorldProjection;

// The `data` object of the scene bundle response. fromJson raises FormatError for the rules it
// checks itself (publication state, dates, element formats) and SceneWireTypeError for a value
// of the wrong JSON type or a missing required value. The scene graph and the projection are read
// leniently: one that breaks its rules is left out and the bundle stays usable.
struct SceneBundleDto final {
    SceneIslandDto island;
    SceneConfigDto sceneConfig;
    SceneSceneryDto scenery;
    SceneAiSceneryDto aiScenery;
    std::vector<SceneBuildingDto> buildings;
    std::vector<SceneDecorationDto> decorations;
    std::vector<SceneFurnitureDto> furniture;
    std::vector<SceneVoiceRoomDto> voiceRooms;
    std::optional<SceneVoiceRoomDto> activeVoiceRoom;
    UnreadVoiceBubbleSummaryDto unreadVoiceBubbleSummary;
    std::vector<SceneAssetManifestDto> assetManifest;
    SceneAssetManifestDiagnosticsDto assetManifestDiagnostics;
    std::int64_t sceneChangePipelineVersion = 1;
    bool sceneChangePipelineRequired = false;
    // Shared with the domain bundle; compared by identity.
    std::shared_ptr<const SceneGraphDto> sceneGraph;
    std::shared_ptr<const SceneWorldProjection> sceneWorld;
    std::optional<SceneWorldPublicState> sceneWorldState;
    SceneInstant updatedAt;

    [[nodiscard]] static SceneBundleDto fromJson(const nlohmann::ordered_json &map);
    // The same, moving "sceneWorld" into the projection's snapshot instead of copying it.
    [[nodiscard]] static SceneBundleDto fromJson(nlohmann::ordered_json &&map);
    // Diagnostic output only: the graph and the projection are written as null.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // Repeats the publication check (FormatError on mismatch); otherwise never fails. Warmth of
    // voice rooms is measured against the clock at the time of mapping.
    [[nodiscard]] SceneBundle toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneBundleDto &, const SceneBundleDto &) = default;
};

// Reader of "sceneGraph": none for anything but an object and for a graph that breaks a rule.
[[nodiscard]] std::shared_ptr<const SceneGraphDto> sceneGraphFromJson(const nlohmann::ordered_json &value);

// True when the category, trimmed of surrounding white space and upper-cased, is "FURNITURE".
[[nodiscard]] bool isFurnitureCategory(const std::string &category);

// A decoration of the furniture category as a furniture item, its category set to "FURNITURE".
[[nodiscard]] SceneFurniture legacyFurnitureToDomain(const SceneDecorationDto &decoration);
