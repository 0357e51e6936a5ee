#pragma once

// IslandSceneShell: the live scene of one island on screen. It is the view of an
// IslandSceneShellSession: it shows the session's game (painting it when the game asks for a
// repaint) or the empty canvas in the released colour, runs the session's post-frame callbacks
// after each painted frame, and tells the session when it is shown or hidden and when the
// application changes state.
//
//   auto *shell = new IslandSceneShell(config, dependencies, parent);
//   shell->updateConfig(newConfig);     // same island: the session syncs the game

#include "design/hud/vantrel_hud_viewport_layout.h"
#include "features/island_scene_model/game/engine/scene_game.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class AvatarImageController;
class QTouchEvent;
class SceneBuildInspectorHost;
struct SceneBuildEditCommands;
class IslandSceneBuildSession;
class SceneBuildOverlay;
class SceneViewWashOverlay;
class SceneContextualActionCard;
class VoiceRoomOccupancyBadge;
class SceneEscapeFilter;
class ScenePointerObserver;
class SceneGameHoverTracker;
class SceneGameInteraction;
class SceneNormalInteractionSession;
class IslandSceneWorldInteraction;
class AuthoringWorkspacePanel;
class SceneWorldDragReticle;
class SceneWorldEditControls;
struct SceneWorldAuthoringView;
struct SceneWorldEditPanelState;
struct IslandSceneWorldViews;
class AppLifecycleWatch;

class IslandSceneShell final : public QWidget, public IslandSceneShellHost, public SceneRenderHost {
    Q_OBJECT

public:
    // The session's dependencies but its host, which is this view.
    IslandSceneShell(IslandSceneShellConfig config, IslandSceneShellSession::Dependencies dependencies,
                     QWidget *parent = nullptr);
    ~IslandSceneShell() override;

    void updateConfig(IslandSceneShellConfig config);
    // Where the native scene world's surface and panel come from (set before the shell is shown).
    void setSceneWorldViews(std::shared_ptr<const IslandSceneWorldViews> views);
    // The people's pictures on the occupancy badges (none: their generated avatars).
    void setAvatarImages(std::shared_ptr<AvatarImageController> avatars);
    [[nodiscard]] QWidget *sceneWorldWidget() const { return _worldWidget; }
    [[nodiscard]] QWidget *sceneWorldPanel() const { return _worldPanel; }
    [[nodiscard]] IslandSceneShellSession &session() const { return *_session; }
    // The island home's writes of build mode's edits (none: the inspector offers no edits).
    void setBuildEditCommands(SceneBuildEditCommands commands);
    // Build mode's selection and its inspector cards.
    [[nodiscard]] SceneBuildInspectorHost *buildInspector() const { return _inspector; }
    // The viewport the HUD leaves: build mode's cards and hints, and a selection's card, stay in it.
    void setHudViewportLayout(const VantrelHudViewportLayout &layout);

    // The host's side.
    void showGame(const VantrelIslandGamePtr &game) override;
    void showReleased(QColor colour) override;
    void addPostFrameCallback(std::function<void()> callback) override;
    void scheduleFrame() override { update(); }
    [[nodiscard]] bool isViewMounted() const override { return !_unmounted; }
    void showSceneWorld(const IslandSceneWorldMount &mount) override;
    void showSceneWorldUnavailable(const QString &code, std::function<void()> retry) override;
    void sceneWorldNoticeChanged() override { emit publicationNoticeChanged(); }
    void resetSceneWorldInput(SceneWorldInputReset reset) override;
    void requestRepaint() override { update(); }
    void gameDestroyed(SceneGame *game) override;

    [[nodiscard]] int paintedFrames() const { return _painted; }
    // How often the occupancy badges were placed anew (a frame that moved none of them does not).
    [[nodiscard]] int occupancySyncs() const { return _occupancySyncs; }
    // What lies over the scene moved: the badges and the card are placed anew, clear of it, also
    // where no frame of the scene follows (the scene world draws in its page, a still scene not at all).
    void obstaclesMoved();
    // The selection of the mounted game's normal interaction; none without a game.
    [[nodiscard]] SceneNormalInteractionSession *normalInteraction() const { return _normal.get(); }
    [[nodiscard]] IslandSceneWorldInteraction *worldInteraction() const { return _world.get(); }
    // The terrain edit card of world editing, while it shows.
    [[nodiscard]] SceneWorldEditControls *worldEditControls() const;
    // The authoring workspace panel over the scene world, while it shows.
    [[nodiscard]] AuthoringWorkspacePanel *authoringPanel() const;
    // Build mode over the mounted scene, and what it shows.
    [[nodiscard]] IslandSceneBuildSession *buildSession() const { return _build.get(); }
    [[nodiscard]] SceneBuildOverlay *buildOverlay() const { return _buildOverlay; }
    // Build mode's reticle over the scene world, while one is shown.
    [[nodiscard]] SceneWorldDragReticle *dragReticle() const;

signals:
    // The scene's pan or zoom changed (what follows a building moves with it).
    void presentationChanged();
    // The scene world's publication notice changed (session().sceneWorldPublicationNotice()).
    void publicationNoticeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void detachGame();
    void syncCard();
    // The occupancy badges over the occupied voice rooms, placed after each frame.
    void syncOccupancy();
    void prepareRasters();
    void createInteraction(VantrelIslandGame &game);
    void createWorldInteraction();
    [[nodiscard]] SceneNormalInteractionSession::Dependencies normalDependencies();
    // Where an object is on screen: from the game, or from the scene world's projected anchors.
    [[nodiscard]] std::optional<QRectF> targetBounds(const SceneHitTarget &target) const;
    void disposeInteraction();
    void runPostFrameCallbacks();
    void syncRouteVisibility();
    void watchTopLevel();
    void syncApplicationState();
    void syncMinimized(bool minimized);
    void forgetHiddenInput();
    // The terrain edit card follows world editing (island_scene_shell_world_editing.cpp).
    void bindWorldEditing();
    void syncWorldEditControls();
    void placeWorldEditControls();
    // Assisted authoring over the scene world (island_scene_shell_authoring.cpp).
    void bindWorldAuthoring();
    void syncWorldAuthoring();
    void placeWorldAuthoring();
    void createBuildSession();
    // Build mode takes the scene's pointer, touch and Escape events; true when it took one.
    bool handleBuildEvent(QEvent *event);
    bool handleBuildTouch(QTouchEvent &touch);
    // Whether a touch at this point lands on the scene itself, not on a control over it.
    [[nodiscard]] bool touchesScene(QPointF position) const;
    // The application-wide Escape; true when the scene used it.
    bool handleEscape();
    void syncBuildOverlay();
    void syncDragReticle();

    std::shared_ptr<IslandSceneShellSession> _session;
    SceneGame *_game = nullptr;
    VantrelIslandGamePtr _shown;
    QColor _released;
    bool _unmounted = false;
    bool _postFrameQueued = false;
    int _painted = 0;
    std::optional<QPointF> _pressAt;
    QPointer<QWidget> _topLevel;
    bool _minimized = false;
    AppLifecycleWatch *_lifecycle = nullptr;
    std::vector<std::function<void()>> _postFrame;
    async::Scheduler *_scheduler = nullptr;
    // The mounted game's interaction, created with it and gone before it is detached.
    std::unique_ptr<SceneGameInteraction> _interaction;
    std::unique_ptr<SceneNormalInteractionSession> _normal;
    // The native scene world's interaction, while it is shown.
    std::unique_ptr<IslandSceneWorldInteraction> _world;
    std::unique_ptr<SceneGameHoverTracker> _hover;
    std::unique_ptr<SceneEscapeFilter> _escape;
    QPointer<SceneContextualActionCard> _card;
    // The native scene world: its surface (keyed by generation) or its unavailable panel.
    std::shared_ptr<const IslandSceneWorldViews> _worldViews;
    QPointer<QWidget> _worldWidget;
    std::int64_t _worldWidgetGeneration = -1;
    QPointer<QWidget> _worldPanel;
    // The view's wash over the scene world's widgets, which lay none themselves.
    QPointer<SceneViewWashOverlay> _washOverlay;
    QString _worldPanelCode;
    void removeSceneWorldWidgets(bool keepPanel);
    // The view's wash over the scene world's widgets while they show; the game lays its own.
    void syncViewWash();
    QHash<QString, QPointer<VoiceRoomOccupancyBadge>> _badges;
    std::shared_ptr<AvatarImageController> _avatarImages;
    bool _occupancyQueued = false;
    // What the badges were last placed for.
    struct OccupancyLayout {
        const void *scene = nullptr;
        QSize size;
        QString selected;
        QList<QRectF> boxes;
        QList<QRectF> obstacles;
        bool operator==(const OccupancyLayout &) const = default;
    };
    OccupancyLayout _occupancyLayout;
    int _occupancySyncs = 0;
    [[nodiscard]] QRectF buildOverlayArea() const;
    // The free area of the bottom lane: the HUD's viewport once it is told, else the view inset by 16.
    [[nodiscard]] QRectF laneArea() const;
    std::optional<VantrelHudViewportLayout> _hud;
    SceneBuildInspectorHost *_inspector = nullptr; // a child
    QPointer<SceneWorldEditControls> _editControls;
    QPointer<SceneWorldDragReticle> _dragReticle;
    std::shared_ptr<const SceneWorldEditPanelState> _editPanelState;
    QPointer<AuthoringWorkspacePanel> _authoringPanel;
    QPointer<QWidget> _authoringControls;
    std::shared_ptr<const SceneWorldAuthoringView> _authoringView;
    std::unique_ptr<IslandSceneBuildSession> _build;
    std::unique_ptr<ScenePointerObserver> _pointers;
    // The touch this shell took at its begin: its updates and end are build mode's too.
    bool _touchTaken = false;
    SceneBuildOverlay *_buildOverlay = nullptr;
    bool _objectMoveShown = false;
    // Whether the last input on the scene was a touch (a drop then waits for its confirmation).
};
