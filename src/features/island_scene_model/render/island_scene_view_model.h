#pragma once

// IslandSceneViewModel: the render model of one island, flattened out of its scene bundle and
// growth profile (island_scene_render_mapper.h). Immutable and shared by pointer: consumers compare
// the pointer (or the render signatures) to learn whether anything changed, never edit one.
//
// Positions are normalised scene coordinates (0..1 on both axes), rotations degrees clockwise.

#include "features/island_scene_model/domain/island_scene_voice_warmth.h"
#include "features/island_scene_model/domain/scene_interaction.h"
#include "features/island_scene_model/domain/scene_json_object.h"
#include "features/island_scene_model/runtime/visuals/island_scene_growth_signature_kind.h"
#include "features/island_scene_model/runtime/visuals/island_scene_voice_warmth_level.h"
#include "shared/contracts/business_object_edit_capabilities.h"
#include "shared/scene/scene_visual_palette.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class SceneWorldProjection;

// Size factors of a building, in the layout the visual registry reads.
struct IslandSceneSize final {
    double width = 1.0;
    double height = 1.0;
};

struct IslandSceneBuilding final {
    QString id;
    QString type;
    QString name;
    double x = 0, y = 0;
    double rotation = 0;
    IslandSceneSize size; // the bundle's width and height
    QString source;
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<SceneJsonObject> originalTransform;
    std::optional<QString> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteraction> interaction;
    bool canEdit = true;
    bool canMove = true;

    [[nodiscard]] double width() const { return size.width; }
    [[nodiscard]] double height() const { return size.height; }
};

// Decorations and furniture items share one layout.
struct IslandSceneItem {
    QString id;
    QString type;
    QString assetKey;
    double x = 0, y = 0;
    double rotation = 0;
    double scale = 1;
    std::int64_t layer = 0;
    QString category;
    QString source;
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<SceneJsonObject> originalTransform;
    std::optional<QString> lastLayoutAdjustedByPatchId;
    std::optional<SceneInteraction> interaction;
    bool canEdit = true;
    bool canMove = true;
};

struct IslandSceneDecoration final : IslandSceneItem {};
struct IslandSceneFurniture final : IslandSceneItem {};

struct IslandSceneVoiceRoomParticipant final {
    QString id;
    QString displayName;
    std::optional<QString> avatarMediaId;
};

struct IslandSceneVoiceRoom final {
    QString id;
    QString name;
    QString assetKey;
    double x = 0, y = 0;
    double rotation = 0;
    std::int64_t capacity = 0;
    std::int64_t activeParticipantCount = 0;
    bool hasPassword = false;
    QList<IslandSceneVoiceRoomParticipant> participants;
    std::optional<SceneInteraction> interaction;
    std::optional<IslandSceneVoiceWarmth> recentVoiceWarmth;
    bool canEdit = true;
    bool canMove = true;

    [[nodiscard]] bool isOccupied() const { return activeParticipantCount >= 1; }
};

struct IslandSceneAsset final {
    QString id;
    QString type;
    QString assetKey;
    std::optional<QString> name;
    std::optional<QString> category;
    QStringList tags;
    QStringList styleTags;
    bool isPremium = false;
    std::optional<QString> thumbnailUrl;
    std::optional<QString> imageUrl;
    std::optional<QString> atlasUrl;
};

struct IslandSceneProtectedZone final {
    QString id;
    SceneJsonObject geometry; // as the scene graph sent it
};

struct IslandSceneGridPoint final {
    double x = 0;
    double y = 0;

    // By value; a NaN coordinate equals no point.
    friend bool operator==(const IslandSceneGridPoint &a, const IslandSceneGridPoint &b)
    {
        return a.x == b.x && a.y == b.y;
    }
};

// Detail level from the local presentation scale, in index order.
enum class IslandSceneRenderProfile { standard, detail, fine };

struct IslandSceneViewModel final {
    QString islandId;
    QString islandName;
    IslandTimeOfDay timeOfDay = IslandTimeOfDay::day;
    std::int64_t sceneVersion = 0;
    QString weather;
    QString season;
    QString theme;
    QString performanceMode;
    std::optional<QString> growthState;
    std::optional<QString> growthStage;
    int fogBasisPoints = 0;
    int lightBasisPoints = 10000;
    int buildableRadiusBasisPoints = 10000;
    std::optional<IslandSceneGrowthSignatureKind> primarySignatureKind;
    std::optional<IslandSceneGrowthSignatureKind> secondarySignatureKind;
    QList<IslandSceneBuilding> buildings;
    QList<IslandSceneDecoration> decorations;
    QList<IslandSceneFurniture> furniture;
    QList<IslandSceneVoiceRoom> voiceRooms;
    QList<IslandSceneAsset> assets;
    QList<IslandSceneProtectedZone> protectedZones;
    std::shared_ptr<const SceneWorldProjection> sceneWorld;
    bool sceneChangePipelineV2 = false;

    // Pipeline version 2 and a projection of version 3.
    [[nodiscard]] bool sceneTransformEditingAvailable() const;
    // None while editing is available; otherwise why the scene is read-only.
    [[nodiscard]] std::optional<QString> sceneEditingReadOnlyReason() const;
};

using IslandSceneViewModelPtr = std::shared_ptr<const IslandSceneViewModel>;

// Enumerator names, as signatures and diagnostics write them.
[[nodiscard]] QString islandTimeOfDayName(IslandTimeOfDay timeOfDay);
[[nodiscard]] QString islandSceneGrowthSignatureKindName(IslandSceneGrowthSignatureKind kind);
[[nodiscard]] QString islandSceneVoiceWarmthLevelName(IslandSceneVoiceWarmthLevel level);
[[nodiscard]] QString sceneInteractionActionName(SceneInteractionAction action);
[[nodiscard]] QString sceneInteractionPanelName(SceneInteractionPanel panel);

// Expiry of a warmth in microseconds since the Unix epoch.
[[nodiscard]] inline std::int64_t islandSceneWarmthExpiryMicros(const IslandSceneVoiceWarmth &warmth)
{
    return warmth.expiresAt.time_since_epoch().count();
}

// Labels of the object inspector's protection summary; the input is upper-cased first.
[[nodiscard]] QString sceneObjectCategoryLabel(const QString &category);
[[nodiscard]] QString sceneObjectSourceLabel(const QString &source);
