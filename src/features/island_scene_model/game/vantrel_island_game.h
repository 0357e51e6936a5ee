#pragma once

// VantrelIslandGame: one island drawn and animated by our scene engine, as ordered layers painted
// by priority on every frame (sea, shore water, waves, terrain, roads, objects, avatars, optional
// effects and the interaction overlay). The scene shell creates it, pauses the engine's own loop
// and steps it itself; between two shells it may be parked in the render-surface arbiter.
//
// The operations are grouped by concern over several source files: composition and frames
// (vantrel_island_game.cpp), model binding, characters, voice warmth, interaction and runtime
// lifecycle (game/*.cpp).
//
//   VantrelIslandGame game({.viewModel = model, .scheduler = &scheduler, .callbacks = callbacks});
//   surface.attach(game);                  // composes the layers once
//   game.stepScheduledFrame(1.0 / 60);     // update, then a repaint that renders
//   game.updateScene(mode, selected, newModel, voicePriority, signatures);
//   if (!game.hasRenderSurfaceAttachment()) game.disposeRuntime();

#include "features/island_scene_model/game/engine/scene_game.h"
#include "features/island_scene_model/game/layers/manual_scene_render_data.h"
#include "features/island_scene_model/game/layers/scene_layer_factory.h"
#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"
#include "features/island_scene_model/game/systems/island_scene_character_motion.h"
#include "features/island_scene_model/game/systems/scene_coordinate_mapper.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"
#include "features/island_scene_model/game/systems/scene_render_signatures.h"
#include "features/island_scene_model/game/systems/scene_blit_queue.h"
#include "features/island_scene_model/game/systems/scene_wash_queue.h"
#include "features/island_scene_model/render/island_scene_character.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_movement_gateway.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "features/island_scene_model/runtime/visuals/scene_motion_policy.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"
#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "shared/scene/scene_ambient_clock.h"

#include <QHash>
#include <QRectF>
#include <QSet>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// The shell's callbacks; each may be absent. All are dropped while the game is quiesced.
struct VantrelIslandGameCallbacks final {
    // One more frame soon: an avatar arrived, the characters changed, the object layer must
    // repaint, or optional detail was switched off.
    std::function<void()> onFollowUpFrameRequested;
    std::function<void(IslandSceneGridPoint, IslandSceneMovementCause)> onGroundMoveRequested;
    std::function<void(const SceneInteractionIntent &)> onInteractionIntent;
    std::function<void()> onInteractionMiss;
    // The layer composition has finished.
    std::function<void()> onLoaded;
    // After an update step, avatars are still moving.
    std::function<void()> onFrameRequested;
    // The first time in the game's life that a rendered frame ended over the picture budget.
    std::function<void(const ScenePictureRegistry &)> onPictureBudgetExceeded;
    // At the start of every update and render that runs.
    std::function<void()> onRuntimeActivity;
};

class VantrelIslandGame final : public SceneGame, private SceneTapReceiver {
public:
    struct Options {
        IslandSceneViewModelPtr viewModel;
        // Needed for avatar decoding; the game works without one but shows no avatar pictures.
        async::Scheduler *scheduler = nullptr;
        std::shared_ptr<SceneAvatarImageSource> avatarImages;
        QList<IslandSceneCharacter> characters;
        SceneInteractionMode interactionMode = SceneInteractionMode::normal;
        VantrelIslandGameCallbacks callbacks;
        std::optional<SceneHitTarget> selectedTarget;
        bool voicePriorityMode = false;
        // The painted layers when absent.
        std::shared_ptr<IslandSceneLayerFactory> layers;
        // The local time of the ambient palette; the device clock when absent.
        SceneAmbientClock::Now localTime;
    };

    static constexpr int motionBudget = 24;
    static constexpr int warmthParticleBudget = 96;

    explicit VantrelIslandGame(Options options);
    ~VantrelIslandGame() override;

    // Starts the rasters of the next frame at `deviceScale` device pixels per pixel on the pool,
    // as a cold frame would, so that the first frame of a mounted game finds them under way.
    void prepareRasters(qreal deviceScale);

    // --- scene inputs (scene_game_model_binding.cpp) ---
    void updateScene(SceneInteractionMode interactionMode, std::optional<SceneHitTarget> selectedTarget,
                     IslandSceneViewModelPtr viewModel, bool voicePriorityMode,
                     const std::optional<PreparedSceneRenderSignatures> &preparedSignatures = std::nullopt);
    // Offset kept; scale clamped to 1.0..1.35 and transition scale to 0.26..1.0. Works in every state.
    void updatePresentation(const ScenePresentationTransform &transform);
    // A wash of the view's own over everything the game draws, laid with the game's washes (the
    // island home's vignette); none by default. Works in every state.
    void updateViewWash(SceneViewWash wash);
    // Whether either flag changed; works in every state.
    bool updateRuntimePreferences(bool animationsDisabled, bool runtimeDegraded);
    void resampleAmbientAfterResume();
    [[nodiscard]] SceneMotionPolicy motionPolicyForObject(SceneObjectKind kind, const QString &id);

    // --- characters (scene_game_character_controller.cpp) ---
    // Whether the motion system changed; false while quiesced or disposing.
    bool updateCharacters(const QList<IslandSceneCharacter> &characters);

    // --- voice warmth (scene_game_voice_warmth.cpp) ---
    void updateVoiceWarmthState(bool allowBursts, const QHash<QString, IslandSceneVoiceWarmthLevel> &levels,
                                const QSet<QString> &newlyWarm, int revision);
    void cancelVoiceWarmthBursts();
    [[nodiscard]] std::optional<IslandSceneVoiceWarmthLevel> voiceWarmthLevelFor(const QString &roomId);
    [[nodiscard]] std::optional<SceneVoiceWarmthBurst> voiceWarmthBurstFor(const QString &roomId);

    // --- runtime lifecycle (scene_game_runtime_state.cpp) ---
    void quiesceRuntime();
    void retainForRenderSurfaceTransfer();
    // True when the game now belongs to the caller; refused while disposing or still attached.
    bool reactivateTransferredRuntime(VantrelIslandGameCallbacks callbacks);
    // True when the game is disposed and its pictures are all released; false while attached.
    bool disposeRuntime();
    QCoro::Task<bool> disposeRuntimeAsync();
    // The shell's frame: update(dt) and a repaint of the view, unless quiesced or disposing.
    void stepScheduledFrame(double dt);
    // A frame of continuous motion only (nothing asked for it): update(dt), then a repaint only
    // when the frame would differ from the one last drawn. Returns whether a repaint was asked.
    bool stepMotionFrame(double dt);
    [[nodiscard]] bool hasRenderSurfaceAttachment() const { return hasAttachment(); }
    [[nodiscard]] bool isQuiesced() const { return _quiesced; }
    [[nodiscard]] bool isDisposing() const { return _disposing; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // --- geometry and interaction (scene_game_interaction_controller.cpp) ---
    [[nodiscard]] std::optional<QRectF> boundsForTarget(const std::optional<SceneHitTarget> &target);
    [[nodiscard]] std::optional<QRectF> boundsForTargetAt(const SceneHitTarget &target, IslandSceneGridPoint point);
    [[nodiscard]] std::optional<QPointF> worldAnchorForTarget(const SceneHitTarget &target);
    [[nodiscard]] std::optional<IslandSceneGridPoint> transientPositionFor(SceneObjectKind kind, const QString &id) const;
    // Holds the preview of a dragged object: the object layer draws it there, its bounds move
    // with it and the roads follow a dragged building. False, and nothing changes, when the game
    // already holds the same preview (same object, same point, same valid flag); the shell asks
    // for a frame on true.
    bool setDragPreview(const SceneObjectDragPreview &preview);
    // False when there is no preview.
    bool clearDragPreview();
    [[nodiscard]] const std::optional<SceneObjectDragPreview> &dragPreview() const { return _dragPreview; }
    // Kept only while the target is interactive.
    void setHoveredTarget(std::optional<SceneHitTarget> target);
    [[nodiscard]] const std::optional<SceneHitTarget> &hoveredTarget() const { return _hovered; }
    // Builds the hit and walkability indices' keys when they are missing (the indices are
    // rebuilt lazily from them); answers whether both are present afterwards.
    bool ensureInteractionIndices();
    [[nodiscard]] bool hasHitIndex() const { return _hitIndexKey.has_value(); }
    [[nodiscard]] bool hasWalkabilityIndex() const { return _walkabilityIndexKey.has_value(); }
    // How often pending gestures were cancelled.
    [[nodiscard]] int gestureCancellations() const { return _gestureCancellations; }
    // The taps of the engine go here once the gesture arbiter is installed.
    void setTapHandler(std::function<void(const SceneTapEvent &)> handler) { _tapHandler = std::move(handler); }

    // --- getters read by layers, systems and the shell ---
    [[nodiscard]] const IslandSceneViewModelPtr &viewModel() const { return _viewModel; }
    [[nodiscard]] const QList<IslandSceneCharacter> &characters() const { return _characters; }
    [[nodiscard]] SceneInteractionMode interactionMode() const { return _interactionMode; }
    [[nodiscard]] const std::optional<SceneHitTarget> &selectedTarget() const { return _selectedTarget; }
    [[nodiscard]] bool voicePriorityMode() const { return _voicePriorityMode; }
    [[nodiscard]] bool animationsDisabled() const { return _animationsDisabled; }
    [[nodiscard]] bool runtimeDegraded() const { return _runtimeDegraded; }
    [[nodiscard]] const ScenePresentationTransform &presentation() const { return _presentation; }
    [[nodiscard]] QSizeF sceneCanvasSize() const { return size(); }
    [[nodiscard]] SceneCoordinateMapperPtr coordinateMapper();
    [[nodiscard]] double localPresentationScale() const;
    [[nodiscard]] IslandSceneRenderProfile renderProfile() const;
    [[nodiscard]] double sceneFineDetailOpacity() const;
    // The ambient light in whole 8-bit levels, as a 32-bit canvas shows it: a picture recorded
    // with it changes only when one of the colours it uses moves by a level.
    [[nodiscard]] const SceneVisualPalette &visualPalette() const { return _palette; }
    [[nodiscard]] int visualPaletteRevision() const { return _ambient.settledFadeCount(); }
    [[nodiscard]] SceneMotionPolicy motionPolicy() const;
    [[nodiscard]] bool growthSignatureTintVisible() const;
    [[nodiscard]] bool isTargetInteractive(SceneObjectKind kind, const QString &id) const;
    [[nodiscard]] const QSet<QString> &interactiveTargetKeys() const { return _interactiveKeys; }
    [[nodiscard]] const SceneTerrainSeed &terrainSeed() const { return _terrainSeed; }
    [[nodiscard]] double sceneClock() const { return _sceneClock; }
    // The clock of the slow ambient motion (the sea's drift, the waves' and the foam's sway): the
    // scene clock in steps of `ambientTick`. Each of those moves under a pixel per step, so their
    // pixel changes fall on the same few frames a second and nothing is stepped in between; a
    // step draws a frame only once one of them lies a whole pixel from where it was drawn.
    static constexpr double ambientTick = 0.5;
    [[nodiscard]] double ambientClock() const;
    // How long until the ambient clock's next step, in seconds of scene time.
    [[nodiscard]] double secondsToNextAmbientTick() const;
    // How long an idle scene may wait before its next step: until the ambient clock's next step,
    // or not at all while the light fades, whose frames are drawn only as its colours change.
    [[nodiscard]] double secondsToNextIdleStep() const;
    [[nodiscard]] ScenePictureRegistry &pictureRegistry() { return _pictures; }
    // The frame's whole-canvas washes, laid as one fill before the next layer that draws otherwise.
    [[nodiscard]] SceneWashQueue &washes() { return _washes; }
    [[nodiscard]] SceneBlitQueue &blits() { return _blits; }
    [[nodiscard]] const ScenePictureRegistry &pictureRegistry() const { return _pictures; }
    [[nodiscard]] IslandSceneCharacterMotionSystem &characterMotion() { return _motion; }
    [[nodiscard]] IslandSceneAvatarImageCache *avatarImageCache() const { return _avatarCache.get(); }
    [[nodiscard]] const ManualSceneRenderDataPtr &manualRenderData();
    [[nodiscard]] const PreparedSceneRenderSignatures &signatures() const { return _signatures; }
    [[nodiscard]] const QHash<QString, IslandSceneVoiceWarmthLevel> &voiceWarmthLevels() const { return _warmthLevels; }
    [[nodiscard]] const QHash<QString, SceneVoiceWarmthBurst> &voiceWarmthBursts() const { return _warmthBursts; }
    [[nodiscard]] int voiceWarmthRevision() const { return _warmthRevision; }
    // The key of everything beyond the view model that the object pictures depend on.
    [[nodiscard]] std::size_t objectStateKey() const;
    [[nodiscard]] bool compositionStarted() const { return _compositionStarted; }
    [[nodiscard]] bool compositionFinished() const { return _compositionFinished; }
    [[nodiscard]] bool pictureBudgetReported() const { return _pictureBudgetReported; }
    // The composed layer of a kind, or none.
    [[nodiscard]] IslandSceneLayer *layer(IslandSceneLayerKind kind) const;
    [[nodiscard]] QColor backgroundColor() const override;
    [[nodiscard]] bool coversCanvasOpaquely() const override;

protected:
    QCoro::Task<void> onLoad() override;
    void onMount() override;
    void onRemove() override;
    void onDispose() override;
    void update(double dt) override;
    void render(QPainter &canvas) override;
    void onGameResize(const QSizeF &size) override;

private:
    void onTapUp(const SceneTapEvent &event) override;

    QCoro::Task<void> loadLayerComposition();
    QCoro::Task<void> syncOptionalEffectLayers();
    [[nodiscard]] bool isInactive() const { return _disposing || _quiesced; }
    [[nodiscard]] IslandSceneLayerInputs layerInputs();
    std::unique_ptr<IslandSceneLayer> makeLayer(IslandSceneLayerKind kind, const IslandSceneLayerInputs &inputs);
    void forgetLayers();
    void resolveInteractiveTargetKeys();
    void ensureMotionBudget();
    void stepCharacterMotion(double dt);
    void requestCharacterFrame();
    void createAvatarImageCache();
    void dropInteractionIndices();
    void probeRastersWhenCold(QPainter &canvas);
    void probeRastersWhenCold(QSize devicePixels, const QTransform &device);
    void cancelPendingGestures();
    void clearHover() { _hovered.reset(); }
    void applyDragPreviewToLayers(const std::optional<SceneObjectDragPreview> &previous);
    void beginRuntimeDisposal();
    bool finalizeRuntimeDisposal();
    bool completeRuntimeDisposal();

    // Inputs from the shell.
    IslandSceneViewModelPtr _viewModel;
    std::optional<SceneHitTarget> _selectedTarget;
    bool _voicePriorityMode = false;
    SceneInteractionMode _interactionMode = SceneInteractionMode::normal;
    QList<IslandSceneCharacter> _characters;
    bool _animationsDisabled = false;
    bool _runtimeDegraded = false;
    ScenePresentationTransform _presentation;
    VantrelIslandGameCallbacks _callbacks;

    // Owned parts. The registry outlives the layers (the destructor removes them first).
    ScenePictureRegistry _pictures;
    SceneBlitQueue _blits;
    SceneWashQueue _washes{&_blits};
    SceneViewWash _viewWash;
    SceneCoordinateMapperCache _mappers;
    ManualSceneRenderDataCache _renderData;
    IslandSceneCharacterMotionSystem _motion;
    async::Scheduler *_scheduler = nullptr;
    std::shared_ptr<SceneAvatarImageSource> _avatarSource;
    std::unique_ptr<IslandSceneAvatarImageCache> _avatarCache;
    SceneTerrainSeed _terrainSeed;
    SceneAmbientController _ambient;
    SceneVisualPalette _palette;
    std::shared_ptr<IslandSceneLayerFactory> _layerFactory;

    double _sceneClock = 0;
    PreparedSceneRenderSignatures _signatures;
    std::array<IslandSceneLayer *, 11> _layers{};
    bool _frameDrawn = false;
    // The light of the last drawn frame: a fade changes the picture only when its colours do.
    SceneVisualPalette _drawnPalette;
    int _drawnPaletteRevision = -1;
    bool _compositionStarted = false;
    bool _compositionFinished = false;
    QSet<QString> _interactiveKeys;

    struct MotionBudgetKey {
        QString sceneSignature;
        bool animationsDisabled = false;
        bool voicePriorityMode = false;
        QString performanceMode;
        int maximum = 0;
        friend bool operator==(const MotionBudgetKey &, const MotionBudgetKey &) = default;
    };
    std::optional<MotionBudgetKey> _motionBudgetKey;
    QSet<QString> _animatedKeys;

    QHash<QString, IslandSceneVoiceWarmthLevel> _warmthLevels;
    QHash<QString, SceneVoiceWarmthBurst> _warmthBursts;
    int _warmthRevision = 0;

    // Interaction state; the hit and walkability indices are named by their keys.
    std::optional<QString> _hitIndexKey;
    std::optional<QString> _walkabilityIndexKey;
    std::optional<SceneHitTarget> _hovered;
    std::optional<SceneObjectDragPreview> _dragPreview;
    int _gestureCancellations = 0;
    std::function<void(const SceneTapEvent &)> _tapHandler;

    bool _disposing = false;
    bool _disposed = false;
    bool _quiesced = false;
    bool _pictureBudgetReported = false;

    // What the last probed frame was drawn for; a frame for anything else makes its rasters
    // side by side first (SceneRasterProbe).
    struct RasterProbeKey {
        QSizeF size;
        double deviceScale = 0;
        int paletteRevision = 0;
        int renderProfile = 0;
        std::size_t layerCount = 0;
        friend bool operator==(const RasterProbeKey &, const RasterProbeKey &) = default;
    };
    std::optional<RasterProbeKey> _rasterProbeKey;
    std::shared_ptr<bool> _lifetime = std::make_shared<bool>(true);
};
