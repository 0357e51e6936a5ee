#pragma once

// What the build-mode inspector shows and edits for one selected building, decoration or
// furniture item, read from the scene as it is now. Voice rooms have a card of their own.
//
//   const auto item = sceneObjectInspectorItemFor(target, *viewModel, palette);
//   if (item && item->buildingSizeControl) send(item->buildingSizeControl->resize(2.0, 1.0));

#include "features/island_scene/interaction/island_scene_build_commands.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A building's size as its scene-world placement scales it. Every edit built from it carries the
// scene it was read from (scene version, plan revision, content hash).
struct SceneBuildingSizeControl final {
    QString buildingId;
    double width = 1.0; // the building's current raw size
    double depth = 1.0;
    double widthScale = 1.0; // the placement's x and z scale factors
    double depthScale = 1.0;
    std::int64_t sceneVersion = 0;
    std::int64_t planRevision = 0;
    QString contentHash;

    // The raw size for the requested multipliers, fenced. Throws FormatError "Invalid building
    // size reference." for a value that is not finite and positive, and "Building size exceeds
    // the raw wire limit." when the new size would pass 10.
    [[nodiscard]] IslandSceneObjectUpdate resize(double widthScale, double depthScale) const;

    friend bool operator==(const SceneBuildingSizeControl &, const SceneBuildingSizeControl &) = default;
};

struct SceneObjectInspectorItem final {
    SceneObjectKind kind = SceneObjectKind::building;
    QString id;
    QString label;
    QString type;
    std::optional<QString> assetKey; // decorations and furniture
    double x = 0;
    double y = 0;
    double rotation = 0;
    std::optional<double> scale;       // decorations and furniture
    std::optional<std::int64_t> layer; // decorations and furniture
    std::optional<IslandSceneGridPoint> originalPosition;
    std::optional<double> originalRotation;
    std::optional<double> originalScale;
    std::optional<std::int64_t> originalLayer;
    std::optional<SceneRawBuildingSize> originalBuildingSize;
    QString source;
    BusinessObjectEditCapabilities editCapabilities;
    std::optional<QString> category;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    bool layoutAdjustedByAi = false;
    std::optional<SceneBuildingSizeControl> buildingSizeControl;

    friend bool operator==(const SceneObjectInspectorItem &, const SceneObjectInspectorItem &) = default;

    [[nodiscard]] bool hasOriginal() const
    {
        return originalPosition || originalRotation || originalScale || originalLayer || originalBuildingSize;
    }
};

// None without a target, for a voice room, and for an id the scene does not hold. Never throws.
[[nodiscard]] std::optional<SceneObjectInspectorItem>
sceneObjectInspectorItemFor(const std::optional<SceneHitTarget> &target, const IslandSceneViewModel &viewModel,
                            const QList<IslandScenePlaceableAsset> &placeableAssets = {});

// The label of a decoration type when the catalogue has none ("树", "灯", ... "岛上装饰").
[[nodiscard]] QString sceneDecorationTypeLabel(const QString &type);
