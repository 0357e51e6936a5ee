#pragma once

#include "features/island_scene_model/domain/scene_interaction.h"

#include "shared/json/json.h"

#include <optional>
#include <string>

// The strict wire form of "interaction". The reader never throws: absent or null is no
// interaction, anything malformed is the invalid marker, and each caller decides what that means.
struct SceneInteractionDto final {
    std::optional<bool> enabled;
    std::optional<SceneInteractionAction> action;
    std::optional<std::string> label;
    std::optional<SceneInteractionPanel> panel;
    bool isValid = false;

    // The shared invalid marker: every field none, not valid.
    [[nodiscard]] static const SceneInteractionDto &invalid();

    [[nodiscard]] static std::optional<SceneInteractionDto> fromJsonValue(const nlohmann::ordered_json &value);
    [[nodiscard]] static nlohmann::ordered_json toJsonValue(const std::optional<SceneInteractionDto> &dto);
    [[nodiscard]] std::optional<SceneInteraction> toDomain() const;

    [[nodiscard]] static std::optional<SceneInteractionPanel> panelFromJson(const nlohmann::ordered_json &value);
    [[nodiscard]] static bool hasExactly(const nlohmann::ordered_json &object,
                                         std::initializer_list<const char *> keys);
    [[nodiscard]] static bool isNormalizedLabel(const nlohmann::ordered_json &value);

    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;

    friend bool operator==(const SceneInteractionDto &, const SceneInteractionDto &) = default;
};
