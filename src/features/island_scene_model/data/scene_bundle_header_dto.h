#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include "shared/json/json.h"

#include <cstdint>
#include <string>
#include <vector>

// The small nested objects of the scene bundle's top level. Lenient like the element readers:
// defaults for absent or null values, SceneWireTypeError for a wrong JSON type.

struct SceneIslandDto final {
    std::string id;
    std::string name;
    // The kind-like values here are plain strings rather than enums, so the struct itself can hold
    // a word that this code does not know.
    std::string type = "standard";
    std::string status = "active";
    std::string weather = "breeze";
    std::int64_t sceneVersion = 0;

    [[nodiscard]] static SceneIslandDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneIsland toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneIslandDto &, const SceneIslandDto &) = default;
};

struct SceneCameraConfigDto final {
    std::string type = "isometric";
    std::string preset = "soft_isometric";
    double zoom = 1.0;

    [[nodiscard]] static SceneCameraConfigDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneCameraConfigDto &, const SceneCameraConfigDto &) = default;
};

struct SceneConfigDto final {
    // Held by value, so a default-constructed config already carries a complete camera: isometric,
    // soft_isometric, zoom 1.0.
    SceneCameraConfigDto camera;
    std::string renderMode = "low_poly_2_5d";
    std::string performanceMode = "balanced";

    [[nodiscard]] static SceneConfigDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneConfig toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneConfigDto &, const SceneConfigDto &) = default;
};

struct SceneSceneryDto final {
    std::string theme = "sea_breeze_lowpoly";
    // Separate from SceneIslandDto::weather. Both start as "breeze", but nothing in these structs
    // keeps them equal.
    std::string weather = "breeze";
    std::string timeOfDay = "day";
    std::string season = "spring";

    [[nodiscard]] static SceneSceneryDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneScenery toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneSceneryDto &, const SceneSceneryDto &) = default;
};

struct SceneAiSceneryDto final {
    // Starts as an empty array because a default-constructed JSON value would be null. An
    // untouched object therefore holds [] here.
    nlohmann::ordered_json effects = nlohmann::ordered_json::array();      // values kept as sent
    nlohmann::ordered_json ambientProps = nlohmann::ordered_json::array(); // values kept as sent

    [[nodiscard]] static SceneAiSceneryDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneAiSceneryDto &, const SceneAiSceneryDto &) = default;
};

struct UnreadVoiceBubbleSummaryDto final {
    // The count and the flag are stored independently, and the struct does not derive one from the
    // other. Code that changes one by hand must set the other too.
    std::int64_t unreadCount = 0;
    bool hasUnread = false;

    [[nodiscard]] static UnreadVoiceBubbleSummaryDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const UnreadVoiceBubbleSummaryDto &, const UnreadVoiceBubbleSummaryDto &) = default;
};

// Also the diagnostics object of the scene asset catalogue envelope.
struct SceneAssetManifestDiagnosticsDto final {
    // Order and duplicates count in the defaulted comparison: ["a", "b"] is not equal to ["b",
    // "a"].
    std::vector<std::string> missingAssetKeys;
    std::vector<std::string> invalidAssetUrlKeys;

    [[nodiscard]] static SceneAssetManifestDiagnosticsDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneAssetManifestDiagnosticsDto &, const SceneAssetManifestDiagnosticsDto &) = default;
};
