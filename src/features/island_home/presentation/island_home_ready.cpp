/*
 * Assembles an entered island from its scene, the HUD above it and an optional screening overlay,
 * and keeps them in step. Requests to open or close a panel go to the controller; its changed
 * signal runs sync(), which compares the wanted panel with `_shownPanel` and gives the HUD content
 * from panelContent(). Changes behind an open panel go through refreshLivePanel() instead. Escape
 * and the mouse's back button arrive through application-wide event filters whose order of
 * installation decides who is asked first. The scene, HUD and modes call into one another, so the
 * order of building and deleting them matters.
 */
#include "features/island_home/presentation/island_home_ready.h"

#include "base/async/qt_scheduler.h"
#include "core/lifecycle/app_lifecycle.h"
#include "design/motion/vantrel_motion.h"
#include "design/widgets/text_input_focus.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "design/theme/vantrel_text_scale.h"
#include "features/island_home/domain/island_build_asset_policy.h"
#include "features/island_home/presentation/island_build_hud_panel.h"
#include "features/island_home/presentation/island_build_panel_gate.h"
#include "features/island_home/presentation/island_hud_notice_lane.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/screen_sharing/presentation/screening_view_overlay.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// An application-wide filter of the Escape key that runs `step`, installed before the scene's own
// so that the application asks it after the scene (filters run newest first).
class EscapeAfterScene final : public QObject {
public:
    EscapeAfterScene(std::function<bool(QObject *)> step, QObject *parent) : QObject(parent), _step(std::move(step))
    {
        // Qt drops the filter by itself when this object is destroyed, so its parent's lifetime is
        // enough to end it.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The key test comes first, so `_step` runs for Escape presses alone. Qt also delivers
        // keys to the native window object before a widget; isWidgetType() leaves that earlier
        // delivery out. A true result ends the event there.
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
               watched->isWidgetType() && _step(watched);
    }

private:
    std::function<bool(QObject *)> _step;
};

// A panel about one building opened without its building.
QWidget *missingBuilding()
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("island-hud-content-room-missing-target"));
    auto *column = new QVBoxLayout(holder);
    column->addStretch(1);
    column->addWidget(new IslandPanelStateText(QStringLiteral("暂时找不到这座建筑"),
                                               QStringLiteral("请关闭面板后重新点击岛上的建筑。")),
                      0, Qt::AlignCenter);
    column->addStretch(1);
    return holder;
}

// Holds a watch for as long as its parent lives.
class WatchHold final : public QObject {
public:
    // The subscription ends with this object, which the parent deletes, so a panel can own a watch
    // without having a member for it.
    WatchHold(async::Subscription watch, QObject *parent) : QObject(parent), _watch(std::move(watch)) {}

private:
    async::Subscription _watch;
};

} // namespace

// The id is read from `inputs` before `_inputs` takes it by move. Members are initialised in the
// order they are declared, so `_islandId` has to stay declared ahead of `_inputs`.
IslandHomeReady::IslandHomeReady(Inputs inputs, QWidget *parent)
    : QWidget(parent), _islandId(inputs.state.island ? inputs.state.island->id : QString()), _inputs(std::move(inputs)),
      _worldEditingEntry(std::make_shared<SceneEntryNotifier>()),
      _authoringEntry(std::make_shared<SceneEntryNotifier>()),
      _touchDismissal(std::make_shared<SceneEntryNotifier>())
{
    setObjectName(QStringLiteral("island-home-ready-") + _islandId);
    setFocusPolicy(Qt::StrongFocus);
    // One scheduler serves the controller, the building visuals and the HUD's motion, so a
    // scheduler passed in drives them together.
    _scheduler = _inputs.workspace.scheduler ? _inputs.workspace.scheduler : std::make_shared<async::QtScheduler>();

    QPointer<IslandHomeReady> self(this);
    // Stands in when the workspace cannot tell who is signed in now: the user the home was built
    // for then counts as the current one for as long as it lives.
    const std::optional<QString> builtFor = _inputs.userId;
    _controller = std::make_unique<IslandHomeReadyController>(
        _islandId,
        IslandHomeReadyController::Dependencies{
            .scheduler = _scheduler,
            .preferences = _inputs.workspace.preferences,
            .currentUserId = _inputs.workspace.currentUserId
                                 ? _inputs.workspace.currentUserId
                                 : std::function<std::optional<QString>()>([builtFor] { return builtFor; }),
            .reducedMotion = [self] { return self && VantrelMotion::isReduced(self); },
            .refreshGrowthIfStale = _inputs.workspace.refreshGrowthIfStale,
            .onInitialSceneLoaded = _inputs.onInitialSceneLoaded,
            .prepareVoiceEntry = _inputs.workspace.prepareVoiceEntry});

    // Before the scene: its scene-world surface finds the page's building visuals above it.
    _visualScope = new SceneBuildingVisualScope(*_scheduler, _inputs.workspace.buildingThumbnails, this);
    new EscapeAfterScene([this](QObject *watched) { return finishBuildModeOnEscape(watched); }, this);
    if (_inputs.scene) {
        // These closures may be called while the home is half built or being taken down. They
        // check a QPointer to the home, and those that need a later part, such as the HUD, check
        // that as well.
        SceneCallbacks callbacks{.onInitialSceneLoaded =
                                     [self] {
                                         if (self) {
                                             self->onInitialSceneLoaded();
                                         }
                                     },
                                 .onSceneUnavailable = _inputs.onSceneUnavailable,
                                 .onOpenPanel = [self](IslandHudPanelKind kind, const QString &target) {
                                     if (self) {
                                         self->openPanel(kind, target);
                                     }
                                 },
                                 .onPublicationNotice =
                                     [self](std::optional<QString> notice, std::function<void()> retry) {
                                         // The scene is built before the HUD and deleted after it,
                                         // so a notice can arrive when there is no HUD.
                                         if (self && self->_hud) {
                                             self->_hud->notices()->setPublicationNotice(std::move(notice),
                                                                                         std::move(retry));
                                         }
                                     },
                                 .worldEditingAllowed =
                                     IslandHomeCapabilities::resolve(true, false, _inputs.role)
                                         .canManageIsland,
                                 .worldEditingEntry = _worldEditingEntry,
                                 .authoringAllowed =
                                     IslandHomeCapabilities::resolve(true, false, _inputs.role).canStartAuthoring,
                                 .authoringEntry = _authoringEntry,
                                 .onSceneWorldPreviewActiveChanged =
                                     [weak = std::weak_ptr<BuildModeController>(_inputs.modes.buildMode)](
                                         const void *owner, bool active) {
                                         // Held weakly, so a callback kept by the scene does not
                                         // keep the build mode controller alive.
                                         if (const auto buildMode = weak.lock()) {
                                             buildMode->setSceneWorldPreviewActive(owner, active);
                                         }
                                     },
                                 .touchDismissal = _touchDismissal,
                                 .onDepartureSuspendsScene =
                                     [self](bool suspends) {
                                         if (self) {
                                             self->_controller->setDepartureSuspendsScene(suspends);
                                         }
                                     },
                                 .departureGesturesAllowed =
                                     [self] {
                                         // Leaving by gesture is off while a panel is selected or
                                         // an asset waits to be placed. sync() and syncPlacement()
                                         // emit departureGesturesChanged() when either may have
                                         // changed.
                                         return self && !self->selectedKind() && !self->_placementAsset;
                                     },
                                 .onMapDepartureApproved =
                                     [self] {
                                         if (self) {
                                             self->prepareDeparture();
                                         }
                                     }};
        _scene = _inputs.scene(_islandId, std::move(callbacks), this);
    }
    // With no scene factory, or one that returned null, an empty widget takes the place, so
    // resizing and teardown need no special case.
    if (!_scene) {
        _scene = new QWidget(this);
    }
    _scene->setObjectName(QStringLiteral("island-scene-host"));

    // Starts from the caller's actions and replaces the ones the home handles itself. `_modes` is
    // not made yet: the closures read it when they run, so the HUD must not call them while it is
    // being built.
    IslandHomeHud::Actions actions = _inputs.actions;
    actions.selectKind = [this](IslandHudPanelKind kind) { _modes->selectPanel(kind); };
    actions.dismissPanel = [this] { dismissPanel(); };
    // Closes the loop of an animated exit: dismissPanel() asks the controller, sync() passes the
    // dismissing state to the HUD, and the HUD reports here once the panel is gone.
    actions.panelDismissed = [this](IslandHudPanelKind kind) { _controller->finishPanelDismissal(kind); };
    actions.resizeStart = [this] { _controller->startContentRoomPanelResize(); };
    actions.resize = [this](QSizeF delta) { _controller->resizeContentRoomPanel(delta); };
    actions.resizeEnd = [this] { _controller->finishContentRoomPanelResize(); };
    // The scene view itself, or the one inside the live island's host.
    IslandSceneWidget *sceneView = qobject_cast<IslandSceneWidget *>(_scene);
    if (!sceneView) {
        sceneView = _scene->findChild<IslandSceneWidget *>();
    }
    if (auto *scene = sceneView) {
        QPointer<IslandSceneWidget> shown(scene);
        // Keeps the caller's own step and runs it before the scene moves. Without a scene view the
        // caller's action stays as it was.
        actions.resetView = [shown, around = _inputs.actions.resetView] {
            if (around) {
                around();
            }
            if (shown) {
                shown->resetView();
            }
        };
    }
    // The state must carry an island here, as its optional is dereferenced.
    _hud = new IslandHomeHud({.island = *_inputs.state.island,
                              .userId = _inputs.userId,
                              .displayName = _inputs.state.displayName,
                              .avatarMediaId = _inputs.avatarMediaId,
                              .avatars = _inputs.avatars},
                             {}, {}, std::move(actions), this); // the modes give the kinds
    if (auto *scene = sceneView) {
        // The scene's notices and overlays keep clear of the HUD's pieces.
        connect(_hud, &IslandHomeHud::viewportLayoutChanged, scene, &IslandSceneWidget::setHudViewportLayout);
        // A placement written or cancelled in the scene ends the palette's placing state.
        connect(scene, &IslandSceneWidget::placementAssetChanged, this, [this, shown = QPointer<IslandSceneWidget>(scene)] {
            // Changing from one asset to another also signals, but the scene then still holds an
            // asset and the choice stays. Only an empty scene choice ends the placing state.
            if (shown && !shown->placementAsset() && _placementAsset) {
                _placementAsset.reset();
                syncPlacement();
            }
        });
    }
    _hud->setMotionScheduler(_scheduler);
    if (_inputs.ownIslandPrompt) {
        _hud->setOwnIslandPrompt(_inputs.ownIslandPrompt(_islandId, _hud->noticeLane()));
    }
    // Before the first sync: a workspace restore asks the modes which kinds it may reopen.
    _modes = new IslandHomeModes({.buildMode = _inputs.modes.buildMode,
                                  .voicePriority = _inputs.modes.voicePriority,
                                  .role = _inputs.role,
                                  .openPanel = [this](IslandHudPanelKind kind) { openPanel(kind); },
                                  .closePanel = [this] { closePanel(); },
                                  .hasPanel = _inputs.hasPanel,
                                  .worldEditingEntry = _worldEditingEntry,
                                  .authoringEntry = _authoringEntry,
                                  .localAction = _inputs.localAction},
                                 _hud, _scene, this);

    _paletteKeeper = new IslandBuildPaletteKeeper(this, _visualScope);
    // Leaving build mode arrives here too, and syncPlacement() then drops an asset still waiting
    // to be placed.
    connect(_modes, &IslandHomeModes::changed, this, [this] { syncPlacement(); });
    connect(_controller.get(), &IslandHomeReadyController::changed, this, [this] { sync(); });
    // A creation panel that is already open has to follow the scene's launchers as they come and
    // go.
    _worldEditingWatch = _worldEditingEntry->listen([self] {
        if (self) {
            self->refreshLivePanel();
        }
    });
    _authoringWatch = _authoringEntry->listen([self] {
        if (self) {
            self->refreshLivePanel();
        }
    });
    if (_inputs.workspace.watchSceneBundle) {
        _sceneBundleWatch = _inputs.workspace.watchSceneBundle([self] {
            if (self) {
                self->refreshLivePanel();
            }
        });
    }
    if (_inputs.screening) {
        _screening = _inputs.screening(
            _islandId,
            [self](bool visible) {
                if (self) {
                    self->setScreeningPlayerVisible(visible);
                }
            },
            [self](bool fullscreen) {
                if (self) {
                    self->setScreeningFullscreen(fullscreen);
                }
            },
            this);
        // The area for the player is worked out by the HUD, so it has to be placed again whenever
        // the HUD's layout moves.
        connect(_hud, &IslandHomeHud::viewportLayoutChanged, this, [this] { placeScreening(); });
    }
    // The changed signal is connected by now, so nothing start() reports is missed; the sync()
    // after it shows the first state even if start() reports nothing.
    _controller->start();
    sync();

    // The growth check waits for the first frame; a return to the foreground checks again (the
    // window's first activation is no return).
    _scheduler->after(this, async::Millis(0), [this] {
        _growthChecked = true;
        _controller->refreshGrowthIfStale();
    });
    connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this, [this](AppLifecycleState state) {
        if (state == AppLifecycleState::resumed && _growthChecked) {
            _controller->refreshGrowthIfStale();
        }
    });
    // Installed last and therefore asked first, ahead of filters the scene set up while it was
    // being built. An Escape goes to handleEscape(), then to the scene, and last to
    // EscapeAfterScene, which ends build mode.
    qApp->installEventFilter(this);
}

IslandHomeReady::~IslandHomeReady()
{
    // Comes first, because deleting the children below can still send events, and the filter reads
    // members that are about to go.
    qApp->removeEventFilter(this);
    // The scene withdraws its launchers as it goes: nothing is shown again for that.
    _worldEditingWatch = {};
    _authoringWatch = {};
    _sceneBundleWatch = {};
    // The HUD and the scene call back into the controller; they go before it does.
    delete _hud;
    // Set to null at once: the scene's deletion can still call back, and sync(),
    // refreshLivePanel() and the publication notice rely on this null to do nothing.
    _hud = nullptr;
    delete _scene;
    _scene = nullptr;
    // While the scheduler the state notifies on is still there.
    delete std::exchange(_paletteKeeper, nullptr);
    // Goes after the palette keeper, which was built on this scope.
    delete std::exchange(_visualScope, nullptr);
}

std::optional<IslandHudPanelKind> IslandHomeReady::selectedKind() const
{
    return _controller->state().selectedPanel;
}

bool IslandHomeReady::initialSceneLoaded() const
{
    return _controller->state().initialSceneLoaded;
}

void IslandHomeReady::onInitialSceneLoaded()
{
    // The startup cover gives way on the scene's first loaded frame, never earlier.
    _controller->onInitialSceneLoaded();
}

QList<IslandHudPanelKind> IslandHomeReady::restorableKinds() const
{
    return _modes->restorableKinds();
}

void IslandHomeReady::setRole(std::optional<QString> role)
{
    // An unchanged role ends here, so a repeated report does not run the revocation again.
    if (role == _modes->role()) {
        return;
    }
    _modes->setRole(std::move(role));
    const IslandHomeCapabilities caps = _modes->capabilities();
    // Runs on every change to a role that may not author, even if the previous role could not
    // author either.
    if (!caps.canStartAuthoring && _inputs.onAuthoringRevoked) {
        _inputs.onAuthoringRevoked();
    }
    // A panel the new role does not offer closes.
    const std::optional<IslandHudPanelKind> open = selectedKind();
    // The kinds are read after the modes took the new role. Content rooms are exempt: they are
    // opened through a building, and this check leaves them open whatever the role.
    if (open && !IslandHomeReadyState::isContentRoom(*open) && !restorableKinds().contains(*open)) {
        closePanel();
    }
}

void IslandHomeReady::openPanel(IslandHudPanelKind kind, const QString &target)
{
    // A scene object may name a room whose panel this client does not have: nothing opens.
    if (_inputs.hasPanel && !_inputs.hasPanel(kind)) {
        return;
    }
    // An empty target becomes no target at all. A content room opened that way still opens, and
    // panelContent() then fills it with the notice about the missing building.
    _controller->openHudPanel(kind, target.isEmpty() ? std::nullopt : std::optional<QString>(target));
}

// The way out with an exit: the panel stays selected in a dismissing state until the HUD reports
// that it has gone.
void IslandHomeReady::dismissPanel()
{
    _controller->dismissActivePanel();
}

// The way out without an exit, used when the role no longer offers the panel or the user departs
// for the map.
void IslandHomeReady::closePanel()
{
    _controller->closeActivePanel();
}

// Builds new content without a parent, for the HUD to show. For the creation and build kinds it
// also records what the content was built from, which refreshLivePanel() compares later, so call
// it only when the result is going to be shown.
QWidget *IslandHomeReady::panelContent(IslandHudPanelKind kind, const std::optional<QString> &target)
{
    if (IslandHomeReadyState::isContentRoom(kind) && !target) {
        return missingBuilding();
    }
    if (kind == IslandHudPanelKind::creation) {
        _shownTerrainAvailable = terrainAvailable();
        _shownImagineAvailable = imagineAvailable();
        return _modes->createCreationPanel();
    }
    if (kind == IslandHudPanelKind::build) {
        const IslandBuildPanelGate gate = buildPanelGate();
        // Recorded even when the gate is closed; otherwise its opening could not be noticed and
        // the closed view would stay.
        _shownBuildGate = gate;
        if (QWidget *closed = islandBuildPanelGateView(gate)) {
            return closed;
        }
        return buildPanel();
    }
    QWidget *content = nullptr;
    if (IslandHomeReadyState::isContentRoom(kind)) {
        // The target is known to be set, as a room without one returned at the top.
        content = _inputs.contentRooms ? _inputs.contentRooms(kind, _islandId, *target, nullptr) : nullptr;
    } else {
        content = _inputs.panels ? _inputs.panels(kind, _islandId, *this, nullptr) : nullptr;
    }
    // Covers both a missing factory and a factory that has nothing for this kind, so the HUD is
    // always given a widget.
    if (!content) {
        auto *placeholder = new QLabel(QStringLiteral("这个面板现在打不开，请稍后再试。"));
        placeholder->setObjectName(QStringLiteral("island-hud-panel-placeholder"));
        placeholder->setWordWrap(true);
        placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        content = placeholder;
    }
    return content;
}

// The launcher in the notifier is the sign: terrain editing can be offered for as long as the
// scene publishes one.
bool IslandHomeReady::terrainAvailable() const
{
    return _worldEditingEntry->value() != nullptr;
}

bool IslandHomeReady::imagineAvailable() const
{
    return _authoringEntry->value() != nullptr;
}

IslandBuildPanelGate IslandHomeReady::buildPanelGate() const
{
    // Without a bundle reader the gate is asked about a null bundle.
    const auto bundle = _inputs.workspace.sceneBundle ? _inputs.workspace.sceneBundle() : nullptr;
    return islandBuildPanelGate(bundle.get());
}

// Rebuilds the open panel when what it was built from has changed, which sync() cannot see because
// kind and target are the same. A panel on its way out is left alone.
void IslandHomeReady::refreshLivePanel()
{
    if (!_hud || !_shownPanel || _controller->state().panelDismissing) {
        return;
    }
    const auto [kind, target] = *_shownPanel;
    // A creation panel built with no terrain launcher has false recorded; once the scene publishes
    // one, true differs from false and the content is replaced. The rebuild records true, so a
    // further signal changes nothing. Kinds other than creation and build are never stale.
    const bool stale = (kind == IslandHudPanelKind::creation && (_shownTerrainAvailable != terrainAvailable() ||
                                                                 _shownImagineAvailable != imagineAvailable())) ||
                       (kind == IslandHudPanelKind::build && _shownBuildGate != buildPanelGate());
    if (stale) {
        // The same kind and target: the content is replaced in place, without a swap.
        _hud->showPanel(kind, target, panelContent(kind, target));
    }
}

// Applies the same filter as the build panel, so both offer the same assets for the current role.
// Without a source the list is empty.
QList<IslandScenePlaceableAsset> IslandHomeReady::offeredBuildAssets() const
{
    const BuildAssets assets = _inputs.buildAssets ? _inputs.buildAssets() : BuildAssets{};
    return filterIslandBuildAssets(assets.assets, _modes->capabilities().canPlaceVoiceRooms);
}

QWidget *IslandHomeReady::buildPanel()
{
    QPointer<IslandHomeReady> self(this);
    // Reads assets and role afresh on each call, so the same closure serves the first build and
    // every later update. It is handed to a watch, hence the check that the home still exists.
    const auto inputsNow = [self]() -> IslandBuildHudPanel::Inputs {
        if (!self)
            return {};
        // Having no source counts as unavailable, not as loading, since nothing would ever end the
        // loading.
        const BuildAssets assets =
            self->_inputs.buildAssets ? self->_inputs.buildAssets() : BuildAssets{.loading = false, .unavailable = true};
        return {.assets = filterIslandBuildAssets(assets.assets, self->_modes->capabilities().canPlaceVoiceRooms),
                .loading = assets.loading,
                .unavailable = assets.unavailable,
                .onSelect = [self](const IslandScenePlaceableAsset &asset) {
                    if (self)
                        self->selectPlacementAsset(asset);
                }};
    };
    auto *panel = new IslandBuildHudPanel(inputsNow(), _paletteKeeper);
    if (_inputs.watchBuildAssets) {
        QPointer<IslandBuildHudPanel> shown(panel);
        // The panel owns the watch, so closing the panel ends it. `shown` covers a call that
        // arrives while the panel is going.
        new WatchHold(_inputs.watchBuildAssets([shown, inputsNow] {
                          if (shown)
                              shown->setInputs(inputsNow());
                      }),
                      panel);
    }
    return panel;
}

void IslandHomeReady::selectPlacementAsset(const IslandScenePlaceableAsset &asset)
{
    // The scene takes the choice: its ghost follows the pointer and the next click places it, and
    // the panel goes at once, without its exit, so the scene is free for the placement. An asset
    // the scene does not offer (outside build mode, not for this role) is not kept.
    if (!_modes->choosePlacementAsset(asset.id))
        return;
    // Remembered only after the scene has accepted it, so the HUD's placing state never stands for
    // an asset the scene refused.
    _placementAsset = asset;
    syncPlacement();
    if (_inputs.onPlacementAssetSelected)
        _inputs.onPlacementAssetSelected(asset);
}

// A call made without a HUD, as during teardown, gets 16.
double IslandHomeReady::sceneBottomInset() const
{
    return _hud ? _hud->metrics().sceneBottomInset : 16.0;
}

void IslandHomeReady::clearPlacementAsset()
{
    // The modes may not exist yet when a departure is approved early. The scene is told first, so
    // that it does not keep an asset the home has forgotten.
    if (_modes) {
        (void)_modes->choosePlacementAsset(std::nullopt);
    }
    _placementAsset.reset();
    syncPlacement();
}

// Closes the panel at once, with no exit to wait for, and cancels a waiting placement before the
// move to the map.
void IslandHomeReady::prepareDeparture()
{
    closePanel();
    clearPlacementAsset();
}

// Brings the HUD in line with `_placementAsset`. The asset is tested before `_modes`, so a call
// with no asset works before the modes are made.
void IslandHomeReady::syncPlacement()
{
    // A choice left over from an earlier spell of building is not kept.
    if (_placementAsset && !_modes->buildModeOn())
        _placementAsset.reset();
    if (_hud)
        _hud->setPlacing(_placementAsset.has_value());
    emit departureGesturesChanged();
}

// Brings scene and HUD in line with the controller's state. It runs on every change, so each step
// has to be harmless when nothing it covers has changed.
void IslandHomeReady::sync()
{
    if (!_hud) {
        return;
    }
    const IslandHomeReadyState &state = _controller->state();
    // Only the live island's host can pause its frames; a plain scene widget is left as it is.
    if (auto *host = qobject_cast<IslandSceneHost *>(_scene)) {
        host->setFramesSuspended(state.sceneFramesSuspended());
    }
    _hud->setContentRoomPanelSize(QSizeF(state.contentRoomPanelSize.width, state.contentRoomPanelSize.height));
    if (!state.selectedPanel) {
        _shownPanel.reset();
        if (_hud->selectedKind()) {
            _hud->clearPanel();
        }
    } else {
        const std::pair<IslandHudPanelKind, std::optional<QString>> wanted{*state.selectedPanel, state.targetObjectId};
        // Opening a room for building b1 differs from an empty `_shownPanel`, so the panel is
        // built; the next sync finds the same pair and leaves it, which keeps its contents through
        // changes such as a resize. A dismissing state that the HUD does not share yet starts the
        // exit. If the panel is wanted again during its exit, the flags differ the other way and
        // it is shown anew.
        if (_shownPanel != wanted || _hud->panelDismissing() != state.panelDismissing) {
            if (state.panelDismissing) {
                _hud->dismissPanel();
            } else {
                _hud->showPanel(wanted.first, wanted.second, panelContent(wanted.first, wanted.second));
            }
            _shownPanel = wanted;
        }
    }
    if (state.restoredWorkspace) {
        scheduleWorkspaceRestore();
    }
    emit departureGesturesChanged();
}

void IslandHomeReady::scheduleWorkspaceRestore()
{
    QPointer<IslandHomeReady> self(this);
    // The restored panel opens through openPanel(), so the check for kinds this client lacks
    // applies to it too. A missing target travels as an empty string and becomes no target again
    // there.
    _controller->scheduleWorkspaceRestore(restorableKinds(),
                                          [self](IslandHudPanelKind kind, const std::optional<QString> &target) {
                                              if (self) {
                                                  self->openPanel(kind, target.value_or(QString()));
                                              }
                                          });
}

void IslandHomeReady::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _scene->setGeometry(rect());
    _hud->setGeometry(rect());
    // Fixes the stacking order: the scene lowest, the HUD above it, and the screening overlay on
    // top, raised in placeScreening(). That call also needs the HUD's new geometry, so it comes
    // after.
    _hud->raise();
    placeScreening();
    // From this widget's own size and text scale: the HUD may not have seen its resize yet.
    _controller->setCompactLayout(IslandHomeHud::metricsFor(QSizeF(size()), VantrelTextScale::of(this)).compact);
    // Asked again once the compact flag fits the new size, so the restore is judged against the
    // current layout.
    scheduleWorkspaceRestore();
}

void IslandHomeReady::placeScreening()
{
    if (!_screening) {
        return;
    }
    const QRectF area = _hud->hudGeometry().screeningArea;
    // The rectangle is rounded outwards to whole pixels. An area at x 10.4 with width 100 ends at
    // 110.4, so it becomes x 10 with width 101 and no part is cut off.
    _screening->setBounds(area.toAlignedRect(), size());
    // A docked player stays in its place in the layout; only a floating one may be dragged.
    _screening->setDraggable(!_hud->hudGeometry().screeningDocked);
    _screening->raise();
}

void IslandHomeReady::setScreeningPlayerVisible(bool visible)
{
    if (visible == _screeningPlayerVisible) {
        return;
    }
    _screeningPlayerVisible = visible;
    // The HUD hears of the change first, because placeScreening() reads the player's area from the
    // HUD's geometry.
    _hud->setScreening(_screeningPlayerVisible, _screeningFullscreen);
    placeScreening();
}

void IslandHomeReady::setScreeningFullscreen(bool fullscreen)
{
    // A repeated report stops here, so the HUD and the controller are told once per change.
    if (fullscreen == _screeningFullscreen) {
        return;
    }
    _screeningFullscreen = fullscreen;
    _hud->setScreening(_screeningPlayerVisible, _screeningFullscreen);
    placeScreening();
    // The island is covered: its scene stops stepping and the idle life stops walking the avatar.
    _controller->setScreeningFullscreen(fullscreen);
}

void IslandHomeReady::openScreeningPlayer()
{
    if (_screening) {
        _screening->openPlayer();
    }
    // The panel goes even when there is no screening overlay to open.
    dismissPanel();
}

void IslandHomeReady::collapseScreening()
{
    // Does not clear `_screeningFullscreen` itself. That is left to setScreeningFullscreen(),
    // which the overlay's callback reaches, so HUD and controller change together with the flag.
    if (_screening && _screeningFullscreen) {
        _screening->collapse();
    }
}

// The common gate for Escape, used both before and after the scene has been asked.
bool IslandHomeReady::escapeReachesHome(QObject *watched) const
{
    // A dialog, a menu or another page on top takes its own Escape.
    if (!isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        return false;
    }
    auto *target = qobject_cast<QWidget *>(watched);
    // The filters see keys of the whole application, so a key meant for another top-level window
    // is let through.
    if (!target || target->window() != window()) {
        return false;
    }
    // While a text field has the focus, Escape belongs to the field and closes nothing here.
    return !isTextInput(QApplication::focusWidget());
}

// Takes one step back per press: a fullscreen player collapses first, and only a later press
// reaches the controller. False leaves the key to the scene and then to the end of build mode.
bool IslandHomeReady::handleEscape(QObject *watched)
{
    if (!escapeReachesHome(watched)) {
        return false;
    }
    if (_screeningFullscreen) {
        collapseScreening();
        return true;
    }
    return _controller->handleEscape();
}

bool IslandHomeReady::finishBuildModeOnEscape(QObject *watched)
{
    if (!escapeReachesHome(watched)) {
        return false;
    }
    // Escape is the back action: once the scene has nothing of its own to dismiss, in build mode the
    // home claims it and finishes build mode, so an island reached from the map stays shown
    // instead of asking to leave for the map.
    if (_modes && _modes->buildModeOn()) {
        _modes->finishBuildMode();
        return true;
    }
    return false;
}

bool IslandHomeReady::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here, so the type is tested before the cast. A handled
    // Escape stops at this point and the scene does not see it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && handleEscape(watched)) {
        return true;
    }
    // The mouse's back button first collapses a fullscreen player, then dismisses a touch edit that
    // waits for its confirmation; else
    // it closes the open panel at once, without its exit; in build mode without a panel it
    // finishes build mode.
    const bool back = event->type() == QEvent::MouseButtonPress &&
                      static_cast<QMouseEvent *>(event)->button() == Qt::BackButton && watched->isWidgetType() &&
                      static_cast<QWidget *>(watched)->window() == window() && isVisible() &&
                      !QApplication::activeModalWidget();
    // A fullscreen player claims the back action first and collapses to its floating window.
    if (back && _screeningFullscreen) {
        collapseScreening();
        return true;
    }
    if (back && _touchDismissal->value()) {
        const SceneEntryAction dismiss = _touchDismissal->value();
        (*dismiss)();
        return true;
    }
    // The controller chooses between closing the panel and calling the closure that ends build
    // mode. A press it does not claim falls through to the base class and on to the widget under
    // the pointer.
    if (back && _controller->claimsBack(_modes && _modes->buildModeOn())) {
        // Guarded because the controller, not this method, decides whether the closure runs.
        QPointer<IslandHomeModes> modes(_modes);
        _controller->handleBack([modes] {
            if (modes) {
                modes->finishBuildMode();
            }
        });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void IslandHomeReady::keyPressEvent(QKeyEvent *event)
{
    // Handles an Escape that reaches this widget as an ordinary key, under the same gate as the
    // filter. Left unhandled, it goes to the base class, which lets it climb to the parent.
    if (event->key() == Qt::Key_Escape && handleEscape(this)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
