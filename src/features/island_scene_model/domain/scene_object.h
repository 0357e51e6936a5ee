/*
 * Plain value types for the objects placed in an island scene. Buildings stretch by separate width
 * and height factors, while decorations and furniture share one base layout with a single scale
 * and a layer. Nothing here validates or clamps, so code that fills these structs must do so where
 * it matters.
 */
#pragma once

#include "features/island_scene_model/domain/scene_interaction.h"
#include "features/island_scene_model/domain/scene_json_object.h"
#include "shared/contracts/business_object_edit_capabilities.h"

#include <QString>

#include <cstdint>
#include <optional>

// Fractions 0..1 of the island scene on each axis, carried unchecked.
struct ScenePosition final {
    double x = 0.0;
    double y = 0.0;
};

// Width and height factors of the visual registry's base size.
struct SceneSize final {
    // 1.0 keeps the base size; a width of 2.0 with a height of 1.0 doubles only the width.
    double width = 1.0;
    double height = 1.0;
};

struct SceneBuilding final {
    QString id;
    QString islandId;
    QString type;
    QString name;
    ScenePosition position;
    double rotation = 0.0; // degrees
    SceneSize size;
    QString source;
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    // An empty optional means no value at all, which stays distinct from a value that is present
    // but empty.
    std::optional<SceneJsonObject> originalTransformJson;
    std::optional<QString> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteraction> interaction;
};

// The shared layout of decorations and furniture items.
struct SceneItem {
    QString id;
    QString islandId;
    QString type;
    QString assetKey;
    ScenePosition position;
    double rotation = 0.0; // degrees
    double scale = 1.0;
    std::int64_t layer = 0;
    QString category;
    QString source;
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<SceneJsonObject> originalTransformJson;
    std::optional<QString> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteraction> interaction;
};

// Adds no members; the separate type stops a decoration from being passed where furniture is
// expected.
struct SceneDecoration final : SceneItem {};

struct SceneFurniture final : SceneItem {};
