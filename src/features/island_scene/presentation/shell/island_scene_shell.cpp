#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"

#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/interaction/scene_contextual_action.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"
#include "features/island_scene/canvas/scene_canvas_layout.h"
#include "features/island_scene/canvas/voice_room_occupancy_layout.h"

#include "features/island_scene/game/vantrel_island_game.h"
#include "features/island_scene/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene/interaction/scene_game_interaction.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/presentation/interaction/scene_escape_filter.h"
#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"
#include "features/island_scene/presentation/interaction/scene_pointer_observer.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/presentation/shell/scene_view_wash_overlay.h"
#include "features/island_scene/presentation/canvas/scene_world_edit_controls.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/shell/island_scene_world_mount.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QPointer>

namespace {

// A press that moved further than this before its release was a drag, not a tap.
constexpr double tapSlop = 18.0;
// Between the bottom lane's cards, the hints above them and the view's edges.
constexpr double kLaneGap = 16.0;
// A palette asset dragged onto the scene carries its id under this type.
constexpr const char *placeableAssetMimeType = "application/x-vantrel-placeable-asset";

IslandSceneApplicationState stateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return IslandSceneApplicationState::resumed;
    case Qt::ApplicationInactive: return IslandSceneApplicationState::inactive;
    case Qt::ApplicationHidden: return IslandSceneApplicationState::hidden;
    case Qt::ApplicationSuspended: return IslandSceneApplicationState::paused;
    }
    return IslandSceneApplicationState::resumed;
}

// What the move notice shows while a voice room or another object is moved.
std::optional<SceneBuildOverlay::MoveNotice> moveNoticeOf(const SceneBuildInspectorHost &inspector,
                                                          const IslandSceneBuildSession &build,
                                                          const IslandSceneShellSession &session)
{
    if (const std::optional<IslandSceneVoiceRoom> room = inspector.movingVoiceRoom()) {
        return SceneBuildOverlay::MoveNotice{.voiceRoom = true, .name = room->name, .message = inspector.voiceRoomMoveError()};
    }
    const std::optional<SceneHitTarget> &target = build.moveTarget();
    const IslandSceneViewModelPtr model = session.sceneModel();
    if (!target || !model) {
        return std::nullopt;
    }
    const std::optional<SceneObjectInspectorItem> item = sceneObjectInspectorItemFor(target, *model, session.config().palette);
    return SceneBuildOverlay::MoveNotice{.voiceRoom = false, .name = item ? item->label : target->id, .message = build.moveError()};
}

} // namespace

IslandSceneShell::IslandSceneShell(IslandSceneShellConfig config, IslandSceneShellSession::Dependencies dependencies,
                                   QWidget *parent)
    : QWidget(parent), _released(QColor::fromRgba(IslandSceneShellSession::initialReleasedColour))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    dependencies.host = this;
    _scheduler = dependencies.scheduler;
    _session = IslandSceneShellSession::create(std::move(config), std::move(dependencies));
    _inspector = new SceneBuildInspectorHost(
        this,
        [this] {
            const IslandSceneShellConfig &current = _session->config();
            return SceneBuildInspectorHost::Scene{.viewModel = current.viewModel,
                                                  .buildMode = current.buildMode,
                                                  .palette = current.palette,
                                                  .coordinator = current.mutationCoordinator,
                                                  .presentation = &current.presentation,
                                                  .movingObject = _build && _build->moveTarget().has_value(),
                                                  .exactPreviews = _session->isSceneWorldMounted()};
        },
        {});
    _inspector->setLaneArea([this] { return laneArea(); });
    createBuildSession();
    bindWorldEditing();
    bindWorldAuthoring();
    // Until the first change arrives the application counts as resumed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { syncApplicationState(); });
}

void IslandSceneShell::syncApplicationState()
{
    // A minimised window draws no frames: on the desktop that is the background, where the game
    // is parked rather than left to stall its frames.
    _session->setApplicationState(_minimized ? IslandSceneApplicationState::hidden
                                             : stateOf(QGuiApplication::applicationState()));
    forgetHiddenInput();
}

// Hidden or in the background, a finger's release may never arrive: what it began is dropped and
// the fingers counted down are forgotten.
void IslandSceneShell::forgetHiddenInput()
{
    if (_build && !_unmounted && (!_session->isRouteVisible() || !_session->isApplicationResumed())) {
        _build->cancelUncommittedConstructionInput();
    }
}

void IslandSceneShell::watchTopLevel()
{
    QWidget *top = window();
    if (top == _topLevel || top == this) {
        return;
    }
    if (_topLevel) {
        _topLevel->removeEventFilter(this);
    }
    _topLevel = top;
    _topLevel->installEventFilter(this);
}

void IslandSceneShell::createBuildSession()
{
    if (!_scheduler) {
        return;
    }
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAcceptDrops(true);
    _buildOverlay = new SceneBuildOverlay(
        {.onCancelPlacement = [this] { if (_build) { _build->clearPlacement(); } },
         .onConfirm =
             [this] {
                 if (_build) {
                     auto confirming = _build->confirmTouchInput();
                     (void)confirming;
                 }
             },
         .onBack = [this] { if (_build) { _build->cancelUncommittedConstructionInput(); } },
         .onCancelVoiceRoomMove = [this] { if (_build) { _build->clearVoiceRoomMove(); } },
         .onCancelObjectMove = [this] { if (_build) { _build->clearManualObjectMove(); } }},
        this);
    _build = std::make_unique<IslandSceneBuildSession>(IslandSceneBuildSession::Dependencies{
        .shell = _session.get(),
        .scheduler = _scheduler,
        .canvasSize = [this]() -> std::optional<QSizeF> {
            return testAttribute(Qt::WA_Resized) && !size().isEmpty() ? std::optional<QSizeF>(QSizeF(size()))
                                                                      : std::nullopt;
        },
        .reportFailure = [this](const QString &message) { if (_buildOverlay && !_unmounted) { _buildOverlay->showMessage(message); } },
        .askVoiceRoom = [this](bool screening) { return VoiceRoomConfigDialog::ask(screening, this); },
        .onChanged = [this] { syncBuildOverlay(); },
        .onSelected = [this](const std::optional<SceneHitTarget> &target) {
            if (_inspector && !_unmounted)
                _inspector->select(target);
        },
        .afterFrame = [this](std::function<void()> callback) {
            // After the next frame of the shell, or a frame's time later where the scene world
            // covers the shell and it draws none.
            auto once = std::make_shared<std::function<void()>>(std::move(callback));
            const auto run = [once] {
                if (*once) {
                    std::exchange(*once, {})();
                }
            };
            addPostFrameCallback(run);
            update();
            _scheduler->after(this, std::chrono::milliseconds(50), run);
        },
        .voiceRoomMoving = [this] { return _inspector && _inspector->movingVoiceRoom().has_value(); },
        .movingVoiceRoomId = [this]() -> std::optional<QString> {
            const std::optional<IslandSceneVoiceRoom> room = _inspector ? _inspector->movingVoiceRoom() : std::nullopt;
            return room ? std::optional<QString>(room->id) : std::nullopt;
        },
        .moveVoiceRoomTo = [this](std::optional<IslandSceneGridPoint> point) { if (_inspector) { _inspector->moveVoiceRoomTo(point); } },
        .clearVoiceRoomMove = [this] { if (_inspector) { _inspector->clearVoiceRoomMove(); } }});
    _pointers = std::make_unique<ScenePointerObserver>(ScenePointerObserver::Callbacks{
        .onPress = [this](int pointer, SceneWorldPointerKind kind) { if (_build) { _build->observePointerDown(pointer, kind); } },
        .onRelease = [this](int pointer) { if (_build) { _build->observePointerUp(pointer); } },
        .onTouchCancel = [this] { if (_build) { _build->observeTouchCancel(); } }});
    _inspector->setMoveHooks({.startObjectMove = [this] { if (_build) { _build->startMovingSelectedObject(); } },
                              .moveChanged =
                                  [this] {
                                      // The room's card leaves the lane first, so the notice takes its place.
                                      _inspector->sync();
                                      syncBuildOverlay();
                                  }});
    installEventFilter(this);
}

// The hint and the confirmation row stand above the inspector's card, never over its actions.
QRectF IslandSceneShell::buildOverlayArea() const
{
    QRectF area = laneArea();
    if (_inspector) {
        const double bottom = std::min(area.top() + area.height(), double(_inspector->laneTop()) - kLaneGap);
        area.setHeight(std::max(0.0, bottom - area.top()));
    }
    return area;
}

QRectF IslandSceneShell::laneArea() const
{
    if (_hud) {
        return SceneCanvasLayout::bottomArea(*_hud, QSizeF(size()));
    }
    return QRectF(rect()).adjusted(kLaneGap, kLaneGap, -kLaneGap, -kLaneGap);
}

void IslandSceneShell::setHudViewportLayout(const VantrelHudViewportLayout &layout)
{
    if (_hud == layout) {
        return;
    }
    _hud = layout;
    _inspector->place();
    placeWorldEditControls();
    placeWorldAuthoring();
    if (_buildOverlay) {
        _buildOverlay->layout(buildOverlayArea());
    }
    syncCard();
}

void IslandSceneShell::syncBuildOverlay()
{
    if (!_build || !_buildOverlay || _unmounted) {
        return;
    }
    // The object's card leaves the lane while it moves and comes back when the move ends.
    const bool moving = _build->moveTarget().has_value();
    if (moving != _objectMoveShown) {
        _objectMoveShown = moving;
        _inspector->sync();
    }
    const bool building = _session->config().buildMode;
    SceneBuildOverlay::Value value;
    if (building) {
        value.asset = _build->placement().placementAsset();
        value.message = _build->placement().placementError();
        value.touchPending = _build->touchEditPending();
        value.confirmable = _build->touchConfirmationReady();
        value.confirming = _build->touchConfirming();
        value.move = moveNoticeOf(*_inspector, *_build, *_session);
    }
    _buildOverlay->apply(value);
    _buildOverlay->layout(buildOverlayArea());
    if (building) {
        setMouseTracking(true);
    }
}

namespace {

SceneWorldPointerKind pointerKindOf(const QPointerEvent &event)
{
    const QInputDevice *device = event.device();
    switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    case QInputDevice::DeviceType::TouchScreen: return SceneWorldPointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: return SceneWorldPointerKind::stylus;
    default: return SceneWorldPointerKind::mouse;
    }
}

} // namespace

bool IslandSceneShell::handleBuildEvent(QEvent *event)
{
    if (!_build || !_session->config().buildMode) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        setFocus(Qt::MouseFocusReason);
        _build->pointerDown(1, pointerKindOf(*mouse), mouse->position());
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() == Qt::NoButton) {
            _build->pointerHover(mouse->position());
        } else {
            _build->pointerMove(1, pointerKindOf(*mouse), mouse->position());
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        _build->pointerUp(1, pointerKindOf(*mouse), mouse->position());
        return true;
    }
    case QEvent::Leave: _build->pointerExit(); return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (!drag->mimeData()->hasFormat(QString::fromLatin1(placeableAssetMimeType))) {
            return false;
        }
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QByteArray id = drop->mimeData()->data(QString::fromLatin1(placeableAssetMimeType));
        if (id.isEmpty()) {
            return false;
        }
        // Only an asset the palette offers here is placed, whatever the drag carried.
        std::optional<IslandScenePlaceableAsset> asset;
        for (const IslandScenePlaceableAsset &offered : _session->config().palette) {
            if (offered.id == QString::fromUtf8(id)) {
                asset = offered;
            }
        }
        drop->acceptProposedAction();
        _build->handleDrop(asset, drop->position(), _build->lastInputDevice() == SceneWorldPointerKind::touch);
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return handleBuildTouch(*static_cast<QTouchEvent *>(event));
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            return _build->handleEscape();
        }
        return false;
    default: return false;
    }
}

bool IslandSceneShell::touchesScene(QPointF position) const
{
    QWidget *hit = childAt(position.toPoint());
    if (!hit) {
        return true;
    }
    const QWidget *feedback = _world ? static_cast<const QWidget *>(_world->feedback()) : nullptr;
    for (const QWidget *scene : {static_cast<const QWidget *>(_worldWidget.data()), feedback}) {
        if (scene && (hit == scene || scene->isAncestorOf(hit))) {
            return true;
        }
    }
    return false;
}

// Every touch on the scene in build mode is build mode's. A touch that begins on a control over
// the scene (the confirmation row, the inspector, a card) is left to Qt, which makes the
// control's click of it.
bool IslandSceneShell::handleBuildTouch(QTouchEvent &touch)
{
    if (touch.type() == QEvent::TouchBegin) {
        _touchTaken = !touch.points().isEmpty() && touchesScene(touch.points().constFirst().position());
    }
    if (!_touchTaken) {
        return false;
    }
    if (touch.type() == QEvent::TouchCancel) {
        _touchTaken = false;
        for (const QEventPoint &point : touch.points()) {
            _build->touchCancel(point.id());
        }
        if (touch.points().isEmpty() && _build->touchActive()) {
            _build->cancelUncommittedConstructionInput(); // the window system took every touch back
        }
        return true;
    }
    for (const QEventPoint &point : touch.points()) {
        switch (point.state()) {
        case QEventPoint::Pressed: _build->touchDown(point.id(), point.position()); break;
        case QEventPoint::Updated: _build->touchMove(point.id(), point.position()); break;
        case QEventPoint::Released: _build->touchUp(point.id(), point.position()); break;
        default: break;
        }
    }
    if (touch.type() == QEvent::TouchEnd) {
        _touchTaken = false;
    }
    touch.accept();
    return true;
}

bool IslandSceneShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && handleBuildEvent(event)) {
        return true;
    }
    if (watched == _topLevel && event->type() == QEvent::WindowStateChange) {
        syncMinimized(_topLevel->isMinimized());
    }
    // The window draws its next frame: what waits for one runs after it, also when this view
    // itself is not painted in it (covered whole by a panel or a page of its own).
    if (watched == _topLevel && event->type() == QEvent::UpdateRequest && !_postFrame.empty() && !_postFrameQueued) {
        _postFrameQueued = true;
        QMetaObject::invokeMethod(this, &IslandSceneShell::runPostFrameCallbacks, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void IslandSceneShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isWindow()) {
        syncMinimized(isMinimized());
    }
}

void IslandSceneShell::syncMinimized(bool minimized)
{
    if (minimized != _minimized && !_unmounted) {
        _minimized = minimized;
        syncApplicationState();
    }
}

IslandSceneShell::~IslandSceneShell()
{
    _unmounted = true;
    _pointers.reset();
    _build.reset();
    _world.reset();
    _session->worldEditing().setOnChanged({});
    _session->dispose();
    detachGame();
}

void IslandSceneShell::updateConfig(IslandSceneShellConfig config)
{
    const IslandSceneShellConfig previous = _session->config();
    const IslandSceneViewModelPtr before = previous.viewModel;
    const bool moved = !(config.presentation == _session->config().presentation);
    const bool washChanged = !(config.viewWash == previous.viewWash);
    const bool connectingChanged = config.connectingVoiceRoomId != previous.connectingVoiceRoomId;
    _session->update(std::move(config));
    if (washChanged) {
        syncViewWash();
        update();
    }
    if (_build) {
        _build->configUpdated(previous);
        if (moved) {
            _build->presentationChanged();
        }
        syncBuildOverlay();
    }
    if (moved) {
        emit presentationChanged();
    }
    _inspector->sync();
    if (_world) {
        _world->sync();
    }
    // A new scene: the selection follows the object (or ends when it is gone).
    if (_normal && _session->config().viewModel != before) {
        _normal->reconcile();
        _session->setSelectedObject(_normal->selectedTarget());
        syncCard();
    } else if (connectingChanged) {
        syncCard(); // a voice room's card shows its entry under way, then the call
    }
}

// The card of the selected object, placed next to it, inside the view and clear of the HUD.
void IslandSceneShell::syncCard()
{
    const IslandSceneViewModelPtr scene = _session->config().viewModel;
    const auto &intent = _normal ? _normal->selectedIntent() : std::nullopt;
    std::optional<SceneContextualActionPresentation> presentation;
    bool inCall = false;
    bool connecting = false;
    if (intent && scene && (_game || _world)) {
        if (intent->interaction.action == SceneInteractionAction::voiceRoom) {
            const auto &isCurrent = _session->config().isCurrentVoiceRoom;
            for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
                inCall = inCall || (room.id == intent->target.id && isCurrent && isCurrent(room));
            }
            connecting = _session->config().connectingVoiceRoomId == intent->target.id;
        }
        presentation = SceneContextualActionPresentationResolver::resolve(*intent, connecting, inCall, *scene);
    }
    // Placed by the intent's own target: only a voice room is also the selected target.
    const std::optional<QRectF> bounds = presentation ? targetBounds(intent->target) : std::nullopt;
    if (!presentation || !bounds) {
        delete std::exchange(_card, nullptr);
        return;
    }
    if (!_card || !(_card->presentation() == *presentation)) {
        delete std::exchange(_card, nullptr);
        _card = new SceneContextualActionCard(
            *presentation,
            [this] {
                if (_normal) {
                    (void)_normal->activateSelected();
                }
            },
            [this] {
                if (_normal) {
                    _normal->clear();
                }
            },
            this);
        _card->setObjectName(QStringLiteral("scene-contextual-action-card"));
        // The keyboard stays with the scene: Escape there clears the selection and the card.
        _card->setFocusPolicy(Qt::NoFocus);
        for (QWidget *child : _card->findChildren<QWidget *>()) {
            child->setFocusPolicy(Qt::NoFocus);
        }
    }
    SceneContextualActionLayout layout;
    layout.topInset = _hud ? _hud->topInset : _session->config().cardTopInset;
    layout.bottomInset = _hud ? _hud->bottomInset : 0;
    if (const auto &obstacles = _session->config().cardObstacles) {
        layout.obstacles = obstacles();
    }
    const QSizeF canvas(size());
    const double width = layout.cardWidth(canvas.width());
    _card->setFixedWidth(int(width));
    _card->adjustSize();
    const QSizeF cardSize(width, std::min<double>(_card->sizeHint().height(), layout.maxCardHeight(canvas.height())));
    _card->resize(cardSize.toSize());
    _card->move(layout.position(canvas, cardSize, *bounds).toPoint());
    _card->show();
    _card->raise();
}

void IslandSceneShell::setSceneWorldViews(std::shared_ptr<const IslandSceneWorldViews> views)
{
    _worldViews = std::move(views);
}

std::optional<QRectF> IslandSceneShell::targetBounds(const SceneHitTarget &target) const
{
    if (_shown) {
        return _shown->boundsForTarget(target);
    }
    return _world ? _world->boundsFor(target) : std::nullopt;
}

void IslandSceneShell::removeSceneWorldWidgets(bool keepPanel)
{
    if (_world) {
        _world.reset();
        disposeInteraction();
    }
    // A surface that goes disposes itself; its page's release goes on without it. Its disposal may
    // run frame callbacks that present the shell again: the pointer is cleared first, so that the
    // surface is deleted once.
    delete std::exchange(_worldWidget, nullptr).data();
    _worldWidgetGeneration = -1;
    if (!keepPanel) {
        delete std::exchange(_worldPanel, nullptr).data();
        _worldPanelCode.clear();
    }
    syncViewWash();
}

void IslandSceneShell::syncViewWash()
{
    const SceneViewWash &wash = _session->config().viewWash;
    if (wash.isEmpty() || (!_worldWidget && !_worldPanel)) {
        delete _washOverlay.data();
        return;
    }
    if (!_washOverlay) {
        _washOverlay = new SceneViewWashOverlay(this);
    }
    _washOverlay->setWash(wash);
    _washOverlay->setGeometry(rect());
    // Over everything the shell shows, as the game lays it over all it draws.
    _washOverlay->raise();
    _washOverlay->show();
}

void IslandSceneShell::showSceneWorld(const IslandSceneWorldMount &mount)
{
    if (_game || _interaction) {
        detachGame();
    }
    delete _worldPanel.data();
    _worldPanelCode.clear();
    if (!_worldViews) {
        update();
        return;
    }
    if (_worldWidget && _worldWidgetGeneration == mount.generation) {
        _worldViews->update(_worldWidget, mount);
        if (_world) {
            _world->sync();
        }
        return;
    }
    delete _worldWidget.data();
    _worldWidget = _worldViews->surface(mount, this);
    _worldWidgetGeneration = mount.generation;
    if (_worldWidget) {
        _worldWidget->setGeometry(rect());
        _worldWidget->show();
    }
    createWorldInteraction();
    if (_world) {
        _world->sync(); // over the new surface
    }
    placeWorldEditControls();
    placeWorldAuthoring();
    syncViewWash();
    update();
}

void IslandSceneShell::showSceneWorldUnavailable(const QString &code, std::function<void()> retry)
{
    detachGame();
    removeSceneWorldWidgets(true);
    if (!_worldViews || (_worldPanel && _worldPanelCode == code)) {
        update();
        return;
    }
    delete _worldPanel.data();
    _worldPanel = _worldViews->unavailable(code, std::move(retry), this);
    _worldPanelCode = code;
    if (_worldPanel) {
        _worldPanel->setGeometry(rect());
        _worldPanel->show();
    }
    syncViewWash();
    update();
}

void IslandSceneShell::showGame(const VantrelIslandGamePtr &game)
{
    removeSceneWorldWidgets(false);
    if (game && game.get() != _game) {
        detachGame();
        _shown = game;
        _game = game.get();
        _game->resize(QSizeF(size()));
        _game->attach(this);
        createInteraction(*game);
        prepareRasters();
    }
    update();
}

void IslandSceneShell::prepareRasters()
{
    // The first frame at this size is some work away (the rest of the page, the paint of the
    // window); the layers' rasters can be made meanwhile. Not before the shell has its size.
    if (_shown && _shown.get() == _game && isVisible() && testAttribute(Qt::WA_Resized) && !size().isEmpty()) {
        _shown->prepareRasters(devicePixelRatioF());
    }
}

void IslandSceneShell::showReleased(QColor colour)
{
    removeSceneWorldWidgets(false);
    _released = colour;
    detachGame();
    update();
}

SceneNormalInteractionSession::Dependencies IslandSceneShell::normalDependencies()
{
    SceneNormalInteractionSession::Dependencies deps;
    deps.scene = [this]() -> IslandSceneViewModelPtr { return _session->config().viewModel; };
    deps.runtimeMounted = [this] { return (_game != nullptr || _world) && !_unmounted; };
    deps.buildMode = [this] { return _session->config().buildMode; };
    deps.isCurrentRoom = [this](const IslandSceneVoiceRoom &room) {
        const auto &isCurrent = _session->config().isCurrentVoiceRoom;
        return isCurrent && isCurrent(room);
    };
    deps.enterRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
        // Copied before the first suspension: the config may change while the room is entered.
        auto enter = _session->config().enterVoiceRoom;
        if (enter) {
            co_await enter(std::move(room));
        }
    };
    deps.leaveRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
        auto leave = _session->config().leaveVoiceRoom;
        if (leave) {
            co_await leave(std::move(room));
        }
    };
    deps.openPanel = [this](SceneInteractionPanel panel, QString objectId) {
        if (const auto &open = _session->config().onOpenPanel) {
            open(panel, std::move(objectId));
        }
    };
    deps.showInfo = [this](QString message, QString title) -> QCoro::Task<void> {
        // Window-modal and closed with the shell; the selection ends once it is closed.
        auto showing = showSceneInteractionInfo(this, std::move(message), std::move(title));
        co_await std::move(showing);
    };
    deps.cancelPendingTaps = [this] {
        if (_interaction) {
            _interaction->cancelTapSequence();
        }
        if (_world) {
            _world->cancelPendingTaps();
        }
    };
    deps.onChanged = [this] {
        // The game outlines the selected object; the card tells what it is.
        if (_normal) {
            _session->setSelectedObject(_normal->selectedTarget());
        }
        syncCard();
        update();
    };
    return deps;
}

void IslandSceneShell::createWorldInteraction()
{
    if (!_scheduler || _world) {
        return;
    }
    _normal = std::make_unique<SceneNormalInteractionSession>(normalDependencies());
    _world = std::make_unique<IslandSceneWorldInteraction>(IslandSceneWorldInteraction::Dependencies{
        .view = this,
        .session = _session.get(),
        .scheduler = _scheduler,
        .normal = [this] { return _normal.get(); },
        .avatars = _avatarImages});
    _escape = std::make_unique<SceneEscapeFilter>([this] { return handleEscape(); });
    connect(_world.get(), &IslandSceneWorldInteraction::anchorsMoved, this, [this] {
        syncCard();
        if (!_occupancyQueued) {
            _occupancyQueued = true;
            QMetaObject::invokeMethod(this, &IslandSceneShell::syncOccupancy, Qt::QueuedConnection);
        }
    });
}

// Wherever the focus is (the inspector's button that armed a move keeps it): build mode's
// sub-modes first, then the normal-mode selection.
bool IslandSceneShell::handleEscape()
{
    if (_build && _session->config().buildMode && _build->handleEscape()) {
        return true;
    }
    return _normal && _normal->handleEscape();
}

void IslandSceneShell::createInteraction(VantrelIslandGame &game)
{
    if (!_scheduler) {
        return;
    }
    _interaction = std::make_unique<SceneGameInteraction>(
        game, *_scheduler,
        SceneGameInteraction::Callbacks{
            .onIntent = [this](const SceneInteractionIntent &intent) { if (_normal) { _normal->handleIntent(intent); } },
            .onMiss = [this] { if (_normal) { _normal->handleMiss(); } },
            .onGroundMove =
                [this](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
                    if (const auto &onGroundMove = _session->config().onGroundMove) {
                        onGroundMove(point, cause);
                    }
                }});
    _session->setGroundMoveRequests([this](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
        return _interaction && _interaction->requestGroundMove(point, cause);
    });
    _normal = std::make_unique<SceneNormalInteractionSession>(normalDependencies());
    _hover = std::make_unique<SceneGameHoverTracker>(this, *_interaction);
    _escape = std::make_unique<SceneEscapeFilter>([this] { return handleEscape(); });
}

void IslandSceneShell::disposeInteraction()
{
    // Listeners first, then the selection, then the game's tap handler.
    _session->setGroundMoveRequests({});
    delete std::exchange(_card, nullptr);
    _escape.reset();
    _hover.reset();
    const bool hadSelection = _normal && _normal->selectedTarget();
    _normal.reset();
    _interaction.reset();
    // The next game starts without the selection of this one.
    if (hadSelection && !_unmounted) {
        _session->setSelectedObject(std::nullopt);
    }
}

void IslandSceneShell::detachGame()
{
    disposeInteraction();
    if (SceneGame *game = std::exchange(_game, nullptr)) {
        game->detach();
    }
    _shown.reset();
}

void IslandSceneShell::gameDestroyed(SceneGame *game)
{
    if (_game == game) {
        disposeInteraction();
        _game = nullptr;
    }
}

void IslandSceneShell::addPostFrameCallback(std::function<void()> callback)
{
    _postFrame.push_back(std::move(callback));
}

void IslandSceneShell::paintEvent(QPaintEvent *)
{
    {
        QPainter painter(this);
        if (_game) {
            _game->renderFrame(painter);
        } else {
            painter.fillRect(rect(), _released);
            scene_paint::fillVerticalWash(painter, QRectF(rect()), {}, _session->config().viewWash.stops);
        }
    }
    ++_painted;
    if (!_occupancyQueued) {
        _occupancyQueued = true;
        QMetaObject::invokeMethod(this, &IslandSceneShell::syncOccupancy, Qt::QueuedConnection);
    }
    // After the frame, not inside it: what runs now may step the game and ask for the next one.
    if (!_postFrame.empty() && !_postFrameQueued) {
        _postFrameQueued = true;
        QMetaObject::invokeMethod(this, &IslandSceneShell::runPostFrameCallbacks, Qt::QueuedConnection);
    }
}

void IslandSceneShell::setAvatarImages(std::shared_ptr<AvatarImageController> avatars)
{
    _avatarImages = std::move(avatars);
}

void IslandSceneShell::syncOccupancy()
{
    _occupancyQueued = false;
    const IslandSceneViewModelPtr scene = _session->config().viewModel;
    // Where each occupied room's badge goes, and what lies over the scene: after a frame that moved
    // none of it (the water, say) there is nothing to do.
    OccupancyLayout layout{.scene = scene.get(), .size = size()};
    const std::optional<SceneHitTarget> selected = _normal ? _normal->selectedTarget() : std::nullopt;
    if (scene && (_shown || _world) && _normal) {
        layout.selected = selected && selected->kind == SceneObjectKind::voiceRoom ? selected->id : QString();
        for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
            if (room.participants.isEmpty())
                continue;
            const std::optional<QRectF> bounds = targetBounds(SceneHitTarget{SceneObjectKind::voiceRoom, room.id});
            if (!bounds)
                continue; // not projected (yet)
            layout.boxes.append(VoiceRoomOccupancyLayout::badgeRect(QPointF(bounds->center().x(), bounds->top()), QSizeF(size())));
        }
        if (!layout.boxes.isEmpty()) {
            if (const auto &hud = _session->config().cardObstacles)
                layout.obstacles = hud();
        }
    }
    const bool badgesAlive = std::all_of(_badges.cbegin(), _badges.cend(), [](const auto &badge) { return !badge.isNull(); });
    if (layout == _occupancyLayout && badgesAlive)
        return;
    _occupancyLayout = layout;
    ++_occupancySyncs;
    QSet<QString> placed;
    if (!layout.boxes.isEmpty()) {
        const QList<QRectF> &obstacles = layout.obstacles;
        qsizetype next = 0;
        for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
            if (room.participants.isEmpty())
                continue;
            const SceneHitTarget target{SceneObjectKind::voiceRoom, room.id};
            if (!targetBounds(target))
                continue;
            const QRectF box = layout.boxes.value(next++);
            // A badge under the HUD would be hidden by it and steal its clicks: it waits until the
            // room is in view again.
            if (std::any_of(obstacles.cbegin(), obstacles.cend(), [&box](const QRectF &o) { return o.intersects(box); }))
                continue;
            const bool isSelected = selected && selected->kind == SceneObjectKind::voiceRoom && selected->id == room.id;
            QPointer<VoiceRoomOccupancyBadge> &badge = _badges[room.id];
            if (!badge) {
                const QString id = room.id;
                VoiceRoomOccupancyBadge::Callbacks callbacks;
                // A tap, or the accessible button's press, acts like a tap on the room.
                callbacks.onTap = [this, id] {
                    const IslandSceneViewModelPtr now = _session->config().viewModel;
                    if (!_normal || !now)
                        return;
                    for (const IslandSceneVoiceRoom &candidate : now->voiceRooms) {
                        if (candidate.id == id && candidate.interaction)
                            _normal->handleIntent({SceneHitTarget{SceneObjectKind::voiceRoom, id}, *candidate.interaction,
                                                   SceneInteractionTrigger::select});
                    }
                };
                callbacks.onSelectSemantically = callbacks.onTap;
                // The badge marks its room as the pointer over the room itself would.
                callbacks.onHover = [this](std::optional<QString> roomId) {
                    if (!_interaction)
                        return;
                    (void)_interaction->setHovered(roomId ? std::optional(SceneHitTarget{SceneObjectKind::voiceRoom, *roomId})
                                                          : std::nullopt);
                    update();
                };
                callbacks.onCancelTap = [this] {
                    if (_interaction)
                        _interaction->cancelTapSequence();
                };
                badge = new VoiceRoomOccupancyBadge(room, isSelected, std::move(callbacks),
                                                    {.controller = _avatarImages, .islandId = scene->islandId}, this);
            } else if (badge->differsFrom(room, isSelected)) {
                badge->update(room, isSelected);
            }
            // Only when it changes: a move, even in place, repaints the badge.
            if (badge->pos() != box.topLeft().toPoint())
                badge->move(box.topLeft().toPoint());
            badge->show();
            badge->raise();
            placed.insert(room.id);
        }
    }
    for (auto it = _badges.begin(); it != _badges.end();) {
        if (!placed.contains(it.key()) || !it.value()) {
            delete it.value().data();
            it = _badges.erase(it);
        } else {
            ++it;
        }
    }
    if (_card)
        _card->raise();
}

void IslandSceneShell::runPostFrameCallbacks()
{
    _postFrameQueued = false;
    auto due = std::exchange(_postFrame, {});
    for (auto &callback : due) {
        callback();
    }
}

void IslandSceneShell::setBuildEditCommands(SceneBuildEditCommands commands)
{
    // An object edit goes through build mode's session, which gives it the scene's source and
    // fence and, on the scene world, writes it after its exact preview.
    if (_build && commands.updateVoiceRoom) {
        QPointer<IslandSceneShell> self(this);
        commands.updateObject = [self](IslandSceneObjectUpdate update) -> QCoro::Task<bool> {
            if (!self || !self->_build)
                co_return false;
            auto committing = self->_build->commitUpdate(std::move(update));
            co_return co_await std::move(committing);
        };
    }
    _inspector->setCommands(std::move(commands));
}

void IslandSceneShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _inspector->place();
    for (QWidget *world : {_worldWidget.data(), _worldPanel.data(), static_cast<QWidget *>(_washOverlay.data())}) {
        if (world) {
            world->setGeometry(rect());
        }
    }
    if (_game) {
        _game->resize(QSizeF(size()));
        prepareRasters();
    }
    placeWorldEditControls();
    placeWorldAuthoring();
    if (_buildOverlay) {
        _buildOverlay->layout(buildOverlayArea());
    }
}

void IslandSceneShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchTopLevel();
    syncRouteVisibility();
}

void IslandSceneShell::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncRouteVisibility();
}

void IslandSceneShell::syncRouteVisibility()
{
    if (!_unmounted) {
        _session->setRouteVisible(isVisible());
        forgetHiddenInput();
    }
}

void IslandSceneShell::mousePressEvent(QMouseEvent *event)
{
    _pressAt = event->button() == Qt::LeftButton ? std::optional<QPointF>(event->position()) : std::nullopt;
    event->accept();
}

void IslandSceneShell::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QPointF> pressAt = std::exchange(_pressAt, std::nullopt);
    if (!_game || event->button() != Qt::LeftButton || !pressAt) {
        return;
    }
    if ((event->position() - *pressAt).manhattanLength() > tapSlop) {
        return;
    }
    // In build mode a tap selects what the inspector shows.
    if (_inspector->handleTap(event->position())) {
        event->accept();
        return;
    }
    const auto kind = event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen
                          ? ScenePointerDeviceKind::touch
                          : ScenePointerDeviceKind::mouse;
    _game->dispatchTapUp({event->position(), kind});
    event->accept();
}
