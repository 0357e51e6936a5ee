#pragma once

#include <QString>

#include <span>
#include <string_view>

enum class ScenePatchOperationKind {
    scenery,
    weather,
    timeOfDay,
    palette,
    lighting,
    fog,
    soundscape,
    ambientAdd,
    ambientRemove,
    manualLayout,
    manualAdd,
    manualUpdate,
    manualArchive,
    voiceUpdate,
    voiceClose,
    terrainRaise,
    terrainLower,
    terrainFlatten,
    surfacePaint,
    placementMove,
    transformUpgrade,
    unsupported,
};

// The value a key of an operation may hold.
enum class ScenePatchFieldType { string, number, boolean, nested, bounded, choice };

struct ScenePatchFieldSpec;
using ScenePatchSchema = std::span<const ScenePatchFieldSpec>;

struct ScenePatchFieldSpec {
    std::string_view key;
    ScenePatchFieldType type = ScenePatchFieldType::string;
    ScenePatchSchema nested{};
    int min = 0;
    int max = 0;
    std::span<const std::string_view> choices{};
};

struct ScenePatchOperationSpec {
    std::string_view op;
    ScenePatchOperationKind kind;
    const char16_t *label;
    ScenePatchSchema fields;
    std::span<const std::string_view> requiredKeys;
};

namespace scene_patch_schemas {
[[nodiscard]] ScenePatchSchema transform();
[[nodiscard]] ScenePatchSchema buildingValue();
[[nodiscard]] ScenePatchSchema decorationValue();
} // namespace scene_patch_schemas

// The row of the operation table for an "op" value, or null for an operation this client does not know.
[[nodiscard]] const ScenePatchOperationSpec *scenePatchOperationSpec(std::string_view op);
