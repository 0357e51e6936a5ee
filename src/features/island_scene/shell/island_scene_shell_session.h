#pragma once

// IslandSceneShellSession: the live scene of one island, without its widgets. While its view is
// visible and the application resumed it leases the application's one render surface, mounts a
// game on it (reclaiming one that an earlier shell parked), confirms that the game joined the
// render tree, reports the first loaded scene and steps the game's frames itself. It detaches the
// game when the arbiter asks (parking it when the application went to the background, disposing
// it when the view was hidden), recovers once from a stalled frame, and gives up the live scene
// for good (the static fallback, with `onSceneUnavailable`) when the surface cannot be had.
//
//   auto session = IslandSceneShellSession::create(config, dependencies);
//   session->setRouteVisible(true);              // activates
//   session->setApplicationState(IslandSceneApplicationState::paused);   // parks the game
//   session->update(newConfig);                 // syncs the game scene
//   session->dispose();                         // releases without parking

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/game/surface/island_render_surface_contract.h"
#include "features/island_scene_model/game/surface/island_render_surface_game_slot.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/game/systems/scene_render_signatures.h"
#include "features/island_scene_model/render/island_scene_character.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_movement_gateway.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"
#include "features/island_scene/shell/scene_world_surface_policy.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class IslandRenderSurfaceCoordinator;
class IslandRuntimeHealthController;
class IslandSceneFrameScheduler;
class IslandSceneLayerFactory;
class IslandSceneShellHost;
struct IslandSceneObjectUpdate;
struct IslandScenePlacementRequest;
struct IslandSceneVoiceRoomConfig;
class IslandSceneVoiceWarmthClock;
class IslandSceneWorldAuthoring;
class IslandSceneWorldEditing;
class IslandSceneWorldPublication;
struct SceneWorldLlmPreviewBindings;
class SceneEntryNotifier;
class SceneWorldEditBindings;
struct IslandSceneVoiceWarmthTransition;
class SceneAvatarImageSource;
class SceneMutationCoordinator;
struct SceneWorldSemanticEvent;
class SceneWorldNativeSession;
class SceneWorldRetirementQueue;
class SceneWorldSurfaceController;
struct SceneWorldDiagnostics;
class VantrelIslandGame;
struct VantrelIslandGameCallbacks;

enum class IslandSceneApplicationState { resumed, inactive, hidden, paused, detached };

// The shell's inputs; the session reads the current one on every use.
struct IslandSceneShellConfig final {
    IslandSceneViewModelPtr viewModel;
    bool buildMode = false;
    bool voicePriorityMode = false;
    QList<IslandSceneCharacter> characters;
    std::optional<QString> currentUserId;
    ScenePresentationTransform presentation;
    // Laid over everything the scene draws (the island home's vignette); none by default.
    SceneViewWash viewWash;
    // The island home holds the scene still (a map departure commits): no frames meanwhile.
    bool framesSuspended = false;
    // The voice room the user is entering now (its card says so), if any.
    std::optional<QString> connectingVoiceRoomId;
    std::function<void()> onInitialSceneLoaded;
    std::function<void()> onSceneUnavailable;
    std::function<void(bool)> onSceneVisibilityChanged;
    std::function<void(IslandSceneGridPoint, IslandSceneMovementCause)> onGroundMove;
    // Through which the island home asks the mounted scene to move the avatar.
    std::shared_ptr<IslandSceneMovementGateway> movementGateway;
    // Where the card of a selected object must not go (the HUD's surfaces, in the view's
    // coordinates), and the space the HUD takes at the top; read whenever the card is placed.
    std::function<QList<QRectF>()> cardObstacles;
    double cardTopInset = 0;
    // What build mode places, and the island's scene-write pipeline.
    QList<IslandScenePlaceableAsset> palette;
    std::shared_ptr<SceneMutationCoordinator> mutationCoordinator;
    // What an activated object does; unset actions are ignored.
    std::function<void(SceneInteractionPanel, QString objectId)> onOpenPanel;
    std::function<bool(const IslandSceneVoiceRoom &)> isCurrentVoiceRoom;
    std::function<QCoro::Task<void>(IslandSceneVoiceRoom)> enterVoiceRoom;
    std::function<QCoro::Task<void>(IslandSceneVoiceRoom)> leaveVoiceRoom;
    // World editing in the scene world: what it writes with (usable only for an owner or
    // administrator) and the island home's slot where its launcher is offered.
    std::shared_ptr<const SceneWorldEditBindings> worldEditBindings;
    std::shared_ptr<SceneEntryNotifier> worldEditingEntry;
    // Assisted authoring on the scene world: its preview bindings, the island home's slot where
    // "AI 构想" is offered, and whether the workspace is open over the scene, told with the
    // session as its owner (the island home keeps build mode off meanwhile).
    std::shared_ptr<const SceneWorldLlmPreviewBindings> previewBindings;
    std::shared_ptr<SceneEntryNotifier> authoringEntry;
    std::function<void(const void *owner, bool active)> onSceneWorldPreviewActiveChanged;
    // Build mode: the palette asset the island home has chosen, its writes (true when written;
    // each goes through the island's scene-mutation pipeline), and what the scene reports back
    // (placed or cancelled, the dragged position near the view's edges, whether a touch edit
    // holds construction input, a press on the scene).
    std::optional<IslandScenePlaceableAsset> placementAsset;
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceBuilding;
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceDecoration;
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest, IslandSceneVoiceRoomConfig)> onPlaceVoiceRoom;
    std::function<QCoro::Task<bool>(IslandSceneObjectUpdate)> onUpdateObject;
    std::function<void()> onClearPlacementAsset;
    std::function<void(std::optional<QPointF>)> onBuildDragPositionChanged;
    std::function<void(bool)> onLockConstructionInput;
    std::function<void()> onDirectActivity;
    // The island home's slot for the dismissal of a pending touch edit (its back action).
    std::shared_ptr<SceneEntryNotifier> touchDismissalNotifier;
};

class IslandSceneShellSession final : public std::enable_shared_from_this<IslandSceneShellSession> {
public:
    static constexpr QRgb initialReleasedColour = 0xFF315F68;
    static constexpr int attachChecks = 21;
    static constexpr std::chrono::milliseconds detachWait{1200};
    static constexpr std::chrono::milliseconds contextRestoreTimeout{10000};

    struct Dependencies {
        async::Scheduler *scheduler = nullptr;
        IslandSceneShellHost *host = nullptr;
        // None: the session creates one and disposes it after its final release.
        std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator;
        std::shared_ptr<IslandRuntimeHealthController> health;
        std::shared_ptr<SceneAvatarImageSource> avatarImages;
        // The game's layers; the basic ones when none.
        std::shared_ptr<IslandSceneLayerFactory> layers;
        // Every drawn frame's total span (step start to drawn), in microseconds.
        std::function<void(qint64)> frameTiming;
        // The platform's setting that disables animations.
        bool animationsDisabled = false;
        // The platform the scene-world surface policy decides for (the configured client platform).
        SceneWorldTargetPlatform sceneWorldPlatform = SceneWorldTargetPlatform::other;
    };

    static std::shared_ptr<IslandSceneShellSession> create(IslandSceneShellConfig config, Dependencies dependencies);
    ~IslandSceneShellSession();
    IslandSceneShellSession(const IslandSceneShellSession &) = delete;
    IslandSceneShellSession &operator=(const IslandSceneShellSession &) = delete;

    // Lifecycle inputs of the view.
    void setRouteVisible(bool visible);
    void setApplicationState(IslandSceneApplicationState state);
    void update(IslandSceneShellConfig config);
    void setSelectedObject(std::optional<SceneHitTarget> target);
    // What answers the movement gateway's requests while a game is mounted (the game's own
    // ground-move request, set by the view that mounts it); cleared with an empty function.
    void setGroundMoveRequests(std::function<bool(IslandSceneGridPoint, IslandSceneMovementCause)> requests);
    // The mounted game's drag preview of an object being moved: answers whether the game took a
    // change (false without a game); a change asks for the next timed frame, a cleared preview
    // for an immediate one.
    bool setObjectDragPreview(const SceneObjectDragPreview &preview);
    bool clearObjectDragPreview();
    void dispose();

    [[nodiscard]] const IslandSceneShellConfig &config() const { return _config; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isGameMounted() const { return _gameMounted; }
    [[nodiscard]] bool isStaticFallback() const { return _staticFallback; }
    [[nodiscard]] bool isSceneVisible() const { return _sceneVisible; }
    [[nodiscard]] bool isRouteVisible() const { return _routeVisible; }
    [[nodiscard]] bool isApplicationResumed() const { return _applicationResumed; }
    [[nodiscard]] bool recoveryUsed() const { return _recoveryUsed; }
    [[nodiscard]] std::optional<QString> fallbackReason() const { return _fallbackReason; }
    [[nodiscard]] const VantrelIslandGamePtr &game() const { return _game; }
    [[nodiscard]] IslandSceneFrameScheduler *frameScheduler() const { return _frameScheduler.get(); }
    [[nodiscard]] std::int64_t gameGeneration() const { return _gameGeneration; }
    [[nodiscard]] QColor releasedColour() const { return _releasedColour; }
    [[nodiscard]] const std::shared_ptr<IslandRenderSurfaceCoordinator> &coordinator() const { return _coordinator; }
    [[nodiscard]] const std::optional<IslandRenderSurfaceLease> &currentLease() const { return _currentLease; }
    // Scene updates handed to the game since creation.
    [[nodiscard]] int gameSceneSyncs() const { return _gameSceneSyncs; }
    [[nodiscard]] IslandSceneVoiceWarmthClock *warmthClock() const { return _warmthClock.get(); }
    [[nodiscard]] bool animationsDisabled() const { return _deps.animationsDisabled; }

    // The native scene world (see island_scene_world_surface.cpp).
    [[nodiscard]] bool isSceneWorldMounted() const { return _sceneWorldMounted; }
    [[nodiscard]] std::int64_t sceneWorldGeneration() const { return _worldGeneration; }
    [[nodiscard]] std::int64_t sceneWorldOwnerRevision() const { return _worldOwnerRevision; }
    [[nodiscard]] const std::optional<QString> &sceneWorldFailureCode() const { return _worldFailureCode; }
    [[nodiscard]] const std::shared_ptr<SceneWorldNativeSession> &liveSceneWorld() const { return _liveWorld; }
    [[nodiscard]] const std::shared_ptr<SceneWorldRetirementQueue> &sceneWorldRetirement() const { return _retirement; }
    [[nodiscard]] bool isSceneWorldReady() const { return _worldReady; }
    [[nodiscard]] bool isSceneWorldContextLost() const { return _worldContextLost; }
    // The unavailable panel's retry.
    QCoro::Task<void> retrySceneWorld();
    // Where the live page's semantic events go (hover, taps, view and camera changes); events of
    // a generation no longer shown never arrive.
    void setSceneWorldEvents(std::function<void(const SceneWorldSemanticEvent &)> onEvent)
    {
        _worldEvents = std::move(onEvent);
    }
    // Publication of newer island versions into the mounted scene world (island_scene_world_publication.cpp):
    // the version the page last accepted, whether scene-world input waits for a publication, and
    // the notice of a publication that did not go through (with its retry).
    [[nodiscard]] IslandSceneViewModelPtr sceneModel() const;
    [[nodiscard]] bool sceneWorldPublicationInputSuspended() const;
    [[nodiscard]] std::optional<QString> sceneWorldPublicationNotice() const;
    QCoro::Task<void> retrySceneWorldPublication();
    // A walk the user asked for on the scene world's ground: refused (false) in build mode, while a
    // publication holds input, and outside the walkable cells of the version the page shows.
    [[nodiscard]] bool requestSceneWorldGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause)
    {
        return _sceneWorldMounted && !_disposed && _requestSceneWorldGroundMove(point, cause);
    }
    // World editing of the scene world (island_scene_world_editing.cpp).
    [[nodiscard]] IslandSceneWorldEditing &worldEditing() const { return *_worldEditing; }
    // Assisted authoring on the scene world (island_scene_world_authoring.cpp).
    [[nodiscard]] IslandSceneWorldAuthoring &worldAuthoring() const { return *_worldAuthoring; }

private:
    friend class IslandSceneWorldPublication;
    friend class IslandSceneWorldEditing;
    friend class IslandSceneWorldAuthoring;
    IslandSceneShellSession(IslandSceneShellConfig config, Dependencies dependencies);
    void _initialize();

    // Lifecycle and visibility.
    [[nodiscard]] bool _isCurrentIslandRoute() const;
    [[nodiscard]] bool _wantsSurface() const;
    void _syncHealthVisibility();
    void _dispatchGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause);
    [[nodiscard]] IslandSceneMovementGateway::RequestHandler _gatewayRequestHandler();
    void _present();

    // Surface: activation, mounting, detaching, recovery and the static fallback.
    void _requestRuntimeActivation();
    QCoro::Task<void> _activateRuntime(std::int64_t generation);
    void _mountRuntime(const IslandRenderSurfaceLease &lease, std::int64_t generation);
    VantrelIslandGamePtr _createGame();
    void _createFrameScheduler();
    void _confirmRuntimeAttachment(IslandRenderSurfaceLease lease, VantrelIslandGamePtr game, std::int64_t generation,
                                   bool startFrames, int attempt);
    void _startLoadedGameFrames();
    void _reportInitialSceneLoad();
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> _requestRuntimeRelease(bool retainRuntime);
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> _detachRuntimeForLease(IslandRenderSurfaceLease lease);
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> _detachRuntime(IslandRenderSurfaceLease lease);
    QCoro::Task<bool> _waitForGameDetach(VantrelIslandGamePtr game);
    void _recoverSceneRuntime();
    QCoro::Task<void> _releaseThenReactivate();
    void _enterStaticSurfaceFallback(const QString &reason);
    [[nodiscard]] VantrelIslandGameCallbacks _gameCallbacks();
    [[nodiscard]] bool _leaseIsCurrent(const IslandRenderSurfaceLease &lease) const;

    // The native scene world.
    [[nodiscard]] bool _shouldMountSceneWorld() const;
    // Switches renderer while the island is shown when it gained or lost its scene world.
    void _reconcileSceneWorldEligibility();
    void _mountSceneWorld(const IslandRenderSurfaceLease &lease);
    void _presentSceneWorld();
    void _handleSceneWorldController(std::int64_t generation, const std::shared_ptr<SceneWorldNativeSession> &controller);
    void _handleSceneWorldReady(std::int64_t generation, const SceneWorldDiagnostics &diagnostics);
    void _handleSceneWorldFailure(std::int64_t generation, const QString &code);
    void _handleSceneWorldContext(std::int64_t generation, const QString &state);
    void _setSceneWorldUnavailable(const QString &code);
    QCoro::Task<void> _mountSceneWorldAfterRetainedRuntimeCleanup(IslandRenderSurfaceLease lease,
                                                                  async::SharedFuture<bool> cleanup);
    [[nodiscard]] bool _requestSceneWorldGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause);
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> _detachSceneWorld(IslandRenderSurfaceLease lease);

    // Health.
    void _handleSchedulerLag();
    void _handleRuntimeActivity();
    void _handlePictureBudgetExceeded(qint64 bytes, qint64 count);
    void _handleRuntimeHealthChanged();
    [[nodiscard]] bool _healthDegraded() const;
    [[nodiscard]] bool _gameWantsContinuousMotion() const;

    // Model binding.
    void _recordSyncedSceneInputs();
    void _syncGameScene();
    void _handlePresentationChanged();
    void _handleFrameSuspensionChanged();
    void _syncVoiceWarmthClock();
    void _syncWarmthSuspension();
    void _handleVoiceWarmthTransition(const IslandSceneVoiceWarmthTransition &transition);
    [[nodiscard]] SceneInteractionMode _interactionMode() const;

    IslandSceneShellConfig _config;
    Dependencies _deps;
    std::shared_ptr<IslandRenderSurfaceCoordinator> _coordinator;
    bool _ownsCoordinator = false;
    IslandRenderSurfaceOwner _leaseOwner = makeIslandRenderSurfaceOwner();
    // The shell's identity at the movement gateways.
    std::shared_ptr<const int> _ownerToken = std::make_shared<const int>(0);
    IslandSceneMovementGateway _privateGateway;
    std::function<bool(IslandSceneGridPoint, IslandSceneMovementCause)> _groundMoveRequests;
    QObject _context;
    QMetaObject::Connection _healthConnection;

    // Shared lifecycle flags.
    bool _disposed = false;
    bool _gameMounted = false;
    bool _routeVisible = false;
    bool _applicationResumed = true;
    // Resumed or inactive: the window is on screen (an inactive one only lacks the focus).
    bool _applicationShown = true;
    bool _sceneVisible = false;
    bool _staticFallback = false;
    std::optional<QString> _fallbackReason;

    // Surface.
    VantrelIslandGamePtr _game;
    std::unique_ptr<IslandSceneFrameScheduler> _frameScheduler;
    std::optional<IslandRenderSurfaceLease> _currentLease;
    bool _activationPending = false;
    std::int64_t _activationToken = 0;
    std::optional<IslandRenderSurfaceLease> _detachingLease;
    std::int64_t _detachToken = 0;
    std::optional<async::SharedFuture<std::optional<IslandRenderReleaseReceipt>>> _detachInFlight;
    VantrelIslandGamePtr _detachedGame;
    bool _disposeOnRelease = true;
    std::int64_t _activationGeneration = 0;
    std::int64_t _gameGeneration = 0;
    QColor _releasedColour = QColor::fromRgba(initialReleasedColour);
    bool _initialLoadReported = false;
    bool _recoveryUsed = false;

    // Model binding.
    SceneRenderSignatureCache _signatureCache;
    std::optional<std::array<QString, 3>> _lastSyncedSignature;
    std::optional<SceneHitTarget> _selectedObject;
    std::optional<SceneHitTarget> _lastSyncedSelectedObject;
    bool _lastSyncedVoicePriorityMode = false;
    SceneInteractionMode _lastSyncedInteractionMode = SceneInteractionMode::normal;
    int _gameSceneSyncs = 0;
    std::unique_ptr<IslandSceneVoiceWarmthClock> _warmthClock;

    // The native scene world: its owner fence (generation, fallback), the live page session and
    // its identity, the sessions retired until their release is confirmed.
    bool _sceneWorldMounted = false;
    bool _worldReady = false;
    std::int64_t _worldGeneration = 0;
    bool _worldFallbackCommitted = false;
    std::int64_t _worldOwnerRevision = 0;
    std::optional<SceneWorldHostIdentity> _worldIdentity;
    std::shared_ptr<SceneWorldNativeSession> _liveWorld;
    std::shared_ptr<SceneWorldSurfaceController> _retiringWorld;
    std::optional<SceneWorldHostIdentity> _retiringIdentity;
    std::shared_ptr<SceneWorldRetirementQueue> _retirement;
    std::optional<QString> _worldFailureCode;
    // The release-then-reactivate that follows the island gaining or losing its scene world.
    std::optional<async::SharedFuture<void>> _worldEligibilityReconcile;
    std::optional<async::SharedFuture<std::optional<IslandRenderReleaseReceipt>>> _worldReleaseRequest;
    std::function<void(const SceneWorldSemanticEvent &)> _worldEvents;
    // The page lost its rendering context: a failure unless it is restored within 10 s.
    bool _worldContextLost = false;
    async::ScopedTimer _worldContextTimer;
    // The discard of a parked game that must finish before the scene world may mount.
    std::optional<async::SharedFuture<bool>> _worldRetainedCleanup;
    std::unique_ptr<IslandSceneWorldPublication> _worldPublication;
    std::unique_ptr<IslandSceneWorldEditing> _worldEditing;
    std::unique_ptr<IslandSceneWorldAuthoring> _worldAuthoring;

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
