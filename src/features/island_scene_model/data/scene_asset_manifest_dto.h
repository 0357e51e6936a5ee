#pragma once

#include "features/island_scene_model/domain/scene_asset_manifest_item.h"
#include "features/island_scene_model/domain/scene_json_object.h"

#include "shared/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An open JSON object: a JSON object is taken as it is, anything else is none without failure.
[[nodiscard]] std::optional<SceneJsonObject> jsonObject(const nlohmann::ordered_json &value);

// A plain value type that owns its text as UTF-8. Optional members tell "not sent" from an empty
// or zero value, while the two tag lists cannot make that difference.
struct SceneAssetManifestDto final {
    std::string id;
    std::string type;
    std::string assetKey;
    std::optional<std::string> name;
    std::optional<std::string> imageUrl;
    std::optional<std::string> atlasUrl;
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> category;
    std::vector<std::string> tags;
    std::vector<std::string> styleTags;
    bool isPremium = false;
    std::int64_t estimatedMemoryKb = 0;
    // Starts at 1, unlike the memory estimate, which starts at 0; fromJson() uses the same
    // fallbacks.
    std::int64_t frameCount = 1;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<SceneJsonObject> footprintJson;
    std::optional<SceneJsonObject> boundsJson;
    std::optional<SceneJsonObject> anchorJson;
    std::optional<SceneJsonObject> constraintsJson;

    [[nodiscard]] static SceneAssetManifestDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneAssetManifestItem toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneAssetManifestDto &, const SceneAssetManifestDto &) = default;
};
