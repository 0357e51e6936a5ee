#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "features/island_home/domain/island_home_state.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_home/presentation/island_build_panel_gate.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class ScreeningViewOverlay;
class IslandBuildPaletteKeeper;
class IslandHomeReadyController;
class LocalUiPreferences;
class SceneBuildingThumbnailCache;
class SceneBuildingVisualScope;
class SceneEntryNotifier;
struct SceneBundle;

// The island home once the island is ready: the scene at the bottom and the HUD over it. Its
// controller owns which side panel is open and for which target, and remembers it on the device
// for the user and island; this widget hands the controller's state to the HUD. Pressing the
// button of the open panel, Escape, a tap beside the panel or the panel's close button dismiss
// it with its exit; the mouse's back button closes it at once. The startup cover is told when
// the scene reports its first loaded frame.
class IslandHomeReady final : public QWidget {
    Q_OBJECT

public:
    // What the home hands the scene it mounts.
    struct SceneCallbacks {
        // Once, on the scene's first loaded frame (the startup cover gives way then).
        std::function<void()> onInitialSceneLoaded;
        // After a frame in which the scene could not be shown.
        std::function<void()> onSceneUnavailable;
        // A scene object asks for a HUD panel about it (target: the object's id, may be empty).
        std::function<void(IslandHudPanelKind kind, const QString &targetObjectId)> onOpenPanel;
        // The live scene's publication notice (none: no notice) and its retry.
        std::function<void(std::optional<QString> notice, std::function<void()> retry)> onPublicationNotice;
        // World editing of the scene world: offered only to an owner or administrator, whose
        // launcher the scene publishes into the home's slot while it can be started.
        bool worldEditingAllowed = false;
        std::shared_ptr<SceneEntryNotifier> worldEditingEntry;
        // Assisted authoring on the scene world: whether the role may author, and the home's slot
        // for the launcher of "AI 构想".
        bool authoringAllowed = false;
        std::shared_ptr<SceneEntryNotifier> authoringEntry;
        // The scene tells whether its authoring workspace is open; build mode stays off meanwhile.
        std::function<void(const void *owner, bool active)> onSceneWorldPreviewActiveChanged;
        // Where build mode offers the dismissal of a touch edit that waits for its confirmation;
        // the back action runs it first.
        std::shared_ptr<SceneEntryNotifier> touchDismissal;
        // The map departure asks for the scene's frames to be held still (true) or let go.
        std::function<void(bool suspends)> onDepartureSuspendsScene;
        // Whether the map departure's gestures may start now: no side panel open and no asset
        // waiting to be placed.
        std::function<bool()> departureGesturesAllowed;
        // The departure to the map was granted: the open panel closes and no asset waits.
        std::function<void()> onMapDepartureApproved;
    };
    // Builds the scene host (null: none).
    using SceneFactory = std::function<QWidget *(const QString &islandId, SceneCallbacks callbacks, QWidget *parent)>;
    // The content of a side panel, null for a kind this build has no content for; `home` is the
    // ready home that shows it (the screening block opens its player).
    using PanelFactory =
        std::function<QWidget *(IslandHudPanelKind kind, const QString &islandId, IslandHomeReady &home, QWidget *parent)>;
    // The content of a content-room panel (text chat, music room) about one building; null for a
    // kind this build has no content for.
    using ContentRoomPanelFactory = std::function<QWidget *(IslandHudPanelKind kind, const QString &islandId,
                                                            const QString &buildingId, QWidget *parent)>;
    // The own-island offer of the notice lane for the island (null: none).
    using NoticeFactory = std::function<QWidget *(const QString &islandId, QWidget *parent)>;
    // The player of the island's screen sharing (null: none); it tells whether the player shows
    // and whether it is fullscreen.
    using ScreeningFactory = std::function<ScreeningViewOverlay *(const QString &islandId, std::function<void(bool)> onVisible,
                                                                  std::function<void(bool)> onFullscreen, QWidget *parent)>;

    // Where the remembered workspace lives and the clocks of the home.
    struct Workspace {
        std::shared_ptr<async::Scheduler> scheduler; // null: the home's own Qt scheduler
        // Read at each write; null or returning null: nothing is remembered.
        std::function<std::shared_ptr<LocalUiPreferences>()> preferences;
        // The session's signed-in user now; null: the user the home was built for.
        std::function<std::optional<QString>()> currentUserId;
        // Refreshes the island's growth when the last refresh is old enough; null: none.
        std::function<void()> refreshGrowthIfStale;
        // Warms the direct voice-entry route when the voice rooms panel opens; null: none.
        std::function<void()> prepareVoiceEntry;
        // The island's scene as shown now, which decides whether the build panel may edit it.
        std::function<std::shared_ptr<const SceneBundle>()> sceneBundle;
        // Calls back after each change of the island's scene (null: the gate is decided once).
        std::function<async::Subscription(std::function<void()>)> watchSceneBundle;
        // The packaged building thumbnails the build previews show (null: none can be shown).
        std::shared_ptr<SceneBuildingThumbnailCache> buildingThumbnails;
    };

    // The island's scene assets as the build panel offers them (before the role's filter).
    struct BuildAssets {
        QList<IslandScenePlaceableAsset> assets;
        bool loading = true;
        bool unavailable = false;
    };

    struct Inputs {
        IslandHomeState state; // ready
        std::optional<QString> userId;
        std::optional<QString> avatarMediaId; // the signed-in user's avatar
        std::shared_ptr<AvatarImageController> avatars;
        std::optional<QString> role; // the user's role on the island, when known
        // The new role may no longer start authoring: the unfinished workspace is dropped.
        std::function<void()> onAuthoringRevoked;
        IslandHomeModeControllers modes; // build mode and voice priority, read live
        std::function<void()> onInitialSceneLoaded;
        std::function<void()> onSceneUnavailable;
        IslandHomeHud::Actions actions; // selectKind, dismissPanel and the panel callbacks are the home's own
        SceneFactory scene;
        PanelFactory panels;
        ContentRoomPanelFactory contentRooms;
        // Whether `panels` has content for a kind; a kind without it gets no entry (unset: all).
        std::function<bool(IslandHudPanelKind)> hasPanel;
        NoticeFactory ownIslandPrompt;
        ScreeningFactory screening;
        Workspace workspace;
        // The build panel's assets, read when it opens and after each change the watch reports
        // (unset: the build panel says the assets are unavailable).
        std::function<BuildAssets()> buildAssets;
        std::function<async::Subscription(std::function<void()>)> watchBuildAssets;
        // An asset picked in the build palette: placing it begins there (unset: only the HUD
        // shows that an asset waits).
        std::function<void(const IslandScenePlaceableAsset &)> onPlacementAssetSelected;
        // The home's guarded local actions (choosing a panel, sharing, voice priority); unset:
        // they run at once.
        IslandHomeLocalActionRunner localAction;
    };

    explicit IslandHomeReady(Inputs inputs, QWidget *parent = nullptr);
    ~IslandHomeReady() override;

    // A second call for the open kind and target dismisses the panel.
    void openPanel(IslandHudPanelKind kind, const QString &target = {});
    // Dismisses the open panel with its exit (at once in compact or under reduced motion).
    void dismissPanel();
    // Closes the open panel at once.
    void closePanel();
    [[nodiscard]] std::optional<IslandHudPanelKind> selectedKind() const;

    [[nodiscard]] IslandHomeHud *hud() const { return _hud; }
    [[nodiscard]] IslandHomeModes *modes() const { return _modes; }
    [[nodiscard]] QWidget *scene() const { return _scene; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] bool initialSceneLoaded() const;
    [[nodiscard]] IslandHomeReadyController &controller() const { return *_controller; }

    // The scene's first loaded frame (and every later report of one): passed on to the page.
    void onInitialSceneLoaded();

    // The kinds a remembered workspace may reopen in the current mode.
    [[nodiscard]] QList<IslandHudPanelKind> restorableKinds() const;
    // The user's role on the island changed: the rail, the build entries and an open panel the
    // role no longer offers follow.
    void setRole(std::optional<QString> role);
    // The palette's choice: the build panel closes at once and the asset waits to be placed.
    void selectPlacementAsset(const IslandScenePlaceableAsset &asset);
    // No asset waits to be placed any more.
    void clearPlacementAsset();
    // Before the home leaves the island (for the map, for another island): the open panel closes
    // at once and the placement is dropped.
    void prepareDeparture();
    [[nodiscard]] const std::optional<IslandScenePlaceableAsset> &placementAsset() const { return _placementAsset; }
    // The assets the build panel offers now: the island's, filtered by the role.
    [[nodiscard]] QList<IslandScenePlaceableAsset> offeredBuildAssets() const;
    [[nodiscard]] IslandBuildPaletteKeeper *paletteKeeper() const { return _paletteKeeper; }
    // The page's building visuals: the scene-world surface below publishes into it, the
    // palette and the placement hint follow it.
    [[nodiscard]] SceneBuildingVisualScope *buildingVisualScope() const { return _visualScope; }

    // Opens the screening player over the island; the side panel gives way to it.
    void openScreeningPlayer();
    // A fullscreen player goes back to its floating window.
    void collapseScreening();
    [[nodiscard]] ScreeningViewOverlay *screening() const { return _screening; }
    [[nodiscard]] bool screeningPlayerVisible() const { return _screeningPlayerVisible; }
    [[nodiscard]] bool screeningFullscreen() const { return _screeningFullscreen; }
    // The scene's bottom inset of the HUD's layout (where scene overlays such as the departure's
    // prompt keep above).
    [[nodiscard]] double sceneBottomInset() const;

signals:
    // Whether the map departure's gestures may start may have changed (a panel opened or
    // closed, an asset chosen or dropped, build mode).
    void departureGesturesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void scheduleWorkspaceRestore();
    [[nodiscard]] QWidget *panelContent(IslandHudPanelKind kind, const std::optional<QString> &target);
    [[nodiscard]] QWidget *buildPanel();
    void syncPlacement();
    // The creation and build panels follow the scene's launchers and bundle while they are open.
    void refreshLivePanel();
    [[nodiscard]] bool terrainAvailable() const;
    [[nodiscard]] bool imagineAvailable() const;
    [[nodiscard]] IslandBuildPanelGate buildPanelGate() const;
    [[nodiscard]] bool escapeReachesHome(QObject *watched) const;
    [[nodiscard]] bool handleEscape(QObject *watched);
    // The last step of Escape, after the scene's own (its sub-modes and selection): finishing
    // build mode.
    [[nodiscard]] bool finishBuildModeOnEscape(QObject *watched);
    void placeScreening();
    void setScreeningPlayerVisible(bool visible);
    void setScreeningFullscreen(bool fullscreen);

    QString _islandId;
    Inputs _inputs;
    std::shared_ptr<SceneEntryNotifier> _worldEditingEntry;
    std::shared_ptr<SceneEntryNotifier> _authoringEntry;
    std::shared_ptr<SceneEntryNotifier> _touchDismissal;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::unique_ptr<IslandHomeReadyController> _controller;
    QWidget *_scene = nullptr;
    IslandHomeHud *_hud = nullptr;
    IslandHomeModes *_modes = nullptr;
    bool _growthChecked = false;
    // What the HUD shows now, to tell a new selection from a repeated state.
    std::optional<std::pair<IslandHudPanelKind, std::optional<QString>>> _shownPanel;
    IslandBuildPaletteKeeper *_paletteKeeper = nullptr; // a child: the palette between openings
    SceneBuildingVisualScope *_visualScope = nullptr;   // a child, made before the scene
    std::optional<IslandScenePlaceableAsset> _placementAsset;
    // What the open creation or build panel was made for.
    std::optional<bool> _shownTerrainAvailable;
    std::optional<bool> _shownImagineAvailable;
    std::optional<IslandBuildPanelGate> _shownBuildGate;
    ScreeningViewOverlay *_screening = nullptr;
    bool _screeningPlayerVisible = false;
    bool _screeningFullscreen = false;
    async::Subscription _worldEditingWatch;
    async::Subscription _authoringWatch;
    async::Subscription _sceneBundleWatch;
};
