#pragma once

#include "features/island_scene_model/data/scene_interaction_dto.h"
#include "features/island_scene_model/domain/scene_json_object.h"
#include "features/island_scene_model/domain/scene_object.h"
#include "shared/contracts/business_object_edit_capabilities.h"

#include "shared/json/json.h"

#include <cstdint>
#include <optional>
#include <string>

// Transfer objects of the bundle's "buildings", "decorations" and "furniture" elements. The
// readers are lenient (defaults, unknown keys ignored, no range checks) and raise
// SceneWireTypeError for a missing required value or a value of the wrong JSON type.

struct ScenePositionDto final {
    double x = 0.0;
    double y = 0.0;

    [[nodiscard]] static ScenePositionDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] ScenePosition toDomain() const { return {x, y}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    // Compares doubles exactly, without a tolerance, so rounding in a computed coordinate makes
    // two positions unequal.
    friend bool operator==(const ScenePositionDto &, const ScenePositionDto &) = default;
};

struct SceneSizeDto final {
    // Starts at 1, not 0, matching the fallback that fromJson uses.
    double width = 1.0;
    double height = 1.0;

    [[nodiscard]] static SceneSizeDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneSize toDomain() const { return {width, height}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneSizeDto &, const SceneSizeDto &) = default;
};

struct SceneBuildingDto final {
    std::string id;
    std::string islandId;
    std::string type;
    std::string name;
    ScenePositionDto position;
    double rotation = 0.0;
    SceneSizeDto size;
    // Held as text, not as an enum, so the type itself does not limit the possible values.
    std::string source = "MANUAL";
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    // Kept as a JSON object and passed on to the domain without being broken down into typed
    // fields.
    std::optional<SceneJsonObject> originalTransformJson;
    std::optional<std::string> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteractionDto> interaction;

    [[nodiscard]] static SceneBuildingDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneBuilding toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneBuildingDto &, const SceneBuildingDto &) = default;
};

// The layout shared by decorations and furniture items; only the default category differs.
struct SceneItemDto {
    std::string id;
    std::string islandId;
    std::string type;
    std::string assetKey;
    ScenePositionDto position;
    double rotation = 0.0;
    double scale = 1.0;
    std::int64_t layer = 0;
    // No initializer, since the default depends on the derived type; read fills it in, while an
    // item built by hand starts with an empty category.
    std::string category;
    std::string source = "MANUAL";
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<SceneJsonObject> originalTransformJson;
    std::optional<std::string> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteractionDto> interaction;

    // Not virtual: the derived types add no fields, so the base version already writes the
    // complete object.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneItem toDomainItem() const;
    friend bool operator==(const SceneItemDto &, const SceneItemDto &) = default;

protected:
    // Protected so that items are read through a derived type, which supplies the owner name and
    // the default category.
    static SceneItemDto read(const nlohmann::ordered_json &object, const char *owner,
                             const char *defaultCategory);
};

struct SceneDecorationDto final : SceneItemDto {
    [[nodiscard]] static SceneDecorationDto fromJson(const nlohmann::ordered_json &object);
    // Wraps the shared item conversion in a separate domain type, so decorations and furniture
    // stay distinct to the compiler.
    [[nodiscard]] SceneDecoration toDomain() const { return {toDomainItem()}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    // The defaulted comparison includes the base part, which holds all the fields.
    friend bool operator==(const SceneDecorationDto &, const SceneDecorationDto &) = default;
};

struct SceneFurnitureDto final : SceneItemDto {
    [[nodiscard]] static SceneFurnitureDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] SceneFurniture toDomain() const { return {toDomainItem()}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneFurnitureDto &, const SceneFurnitureDto &) = default;
};
