/*
 * Hosts one island's scene as a widget: it paints the game's frames, turns presses into taps and
 * tells the session when the scene is visible, in the background or reconfigured. The session owns
 * the current config, and the inspector, build session and world editing read from it, so an
 * update goes to the session first and to the others after it. Work that must not run inside a
 * paint is queued and runs from the event loop after the frame. `_unmounted` is set at the start
 * of destruction and stops late visibility and window events from reaching the session.
 */
#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "core/lifecycle/app_lifecycle.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"

#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene/presentation/interaction/scene_escape_filter.h"
#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"
#include "features/island_scene/presentation/interaction/scene_pointer_observer.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/scene_view_wash_overlay.h"
#include "features/island_scene/shell/island_scene_world_editing.h"

#include <QTouchEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// A press that moved further than this before its release was a drag, not a tap.
constexpr double tapSlop = 18.0;

// Detached counts as paused. The return after the switch covers a value outside the enum and
// treats it as resumed, so the scene keeps running.
IslandSceneApplicationState stateOf(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed: return IslandSceneApplicationState::resumed;
    case AppLifecycleState::inactive: return IslandSceneApplicationState::inactive;
    case AppLifecycleState::hidden: return IslandSceneApplicationState::hidden;
    case AppLifecycleState::paused:
    case AppLifecycleState::detached: return IslandSceneApplicationState::paused;
    }
    return IslandSceneApplicationState::resumed;
}

} // namespace

IslandSceneShell::IslandSceneShell(IslandSceneShellConfig config, IslandSceneShellSession::Dependencies dependencies,
                                   QWidget *parent)
    : QWidget(parent), _released(QColor::fromRgba(IslandSceneShellSession::initialReleasedColour))
{
    // Qt no longer clears the background before painting, so `paintEvent` has to cover the whole
    // widget itself, with or without a game.
    setAttribute(Qt::WA_OpaquePaintEvent);
    dependencies.host = this;
    // Copied before the dependencies are moved into the session on the next line.
    _scheduler = dependencies.scheduler;
    _session = IslandSceneShellSession::create(std::move(config), std::move(dependencies));
    _inspector = new SceneBuildInspectorHost(
        this,
        [this] {
            // The config is looked up on each call, so the inspector sees the latest update rather
            // than the one from construction. `presentation` is a pointer into the session's
            // config, not a copy. `_build` is tested because the build session is created only
            // after the inspector.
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
    _lifecycle = new AppLifecycleWatch(this);
    connect(_lifecycle, &AppLifecycleWatch::changed, this, [this] { syncApplicationState(); });
}

void IslandSceneShell::syncApplicationState()
{
    // A minimised window draws no frames: on the desktop that is the background, where the game
    // is parked rather than left to stall its frames.
    _session->setApplicationState(_minimized ? IslandSceneApplicationState::hidden
                                             : stateOf(_lifecycle ? _lifecycle->state() : currentAppLifecycleState()));
    // Comes after the session has its new state, because it asks the session whether the
    // application is resumed.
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
    // When the shell is its own window no filter is needed: `changeEvent` reports its minimising
    // and `paintEvent` queues its post-frame work.
    if (top == _topLevel || top == this) {
        return;
    }
    // The filter moves from the old window to the new one; left on both, the old window's
    // minimising would still park this scene.
    if (_topLevel) {
        _topLevel->removeEventFilter(this);
    }
    _topLevel = top;
    _topLevel->installEventFilter(this);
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

bool IslandSceneShell::eventFilter(QObject *watched, QEvent *event)
{
    // Build mode sees the shell's own events first, and what it handles goes no further.
    if (watched == this && handleBuildEvent(event)) {
        return true;
    }
    if (watched == _topLevel && event->type() == QEvent::WindowStateChange) {
        syncMinimized(_topLevel->isMinimized());
    }
    // The window draws its next frame: what waits for one runs after it, also when this view
    // itself is not painted in it (covered whole by a panel or a page of its own).
    if (watched == _topLevel && event->type() == QEvent::UpdateRequest && !_postFrame.empty() && !_postFrameQueued) {
        // The flag lets several update requests, or a request and a paint, share one queued run.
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
    // Set first, so that events arising while the members go are ignored. The pointers, build
    // session and world are released while the session still exists, and the change callback is
    // cleared before `dispose()`, so disposing cannot call into a half-destroyed shell.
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
    // A full copy, since the update replaces the session's config and the build session needs the
    // old one to compare with. The three comparisons below must also come before the update, which
    // moves `config` away.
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

void IslandSceneShell::addPostFrameCallback(std::function<void()> callback)
{
    // Adding a callback does not ask for a repaint; it waits until this view or its window next
    // draws.
    _postFrame.push_back(std::move(callback));
}

void IslandSceneShell::paintEvent(QPaintEvent *)
{
    {
        QPainter painter(this);
        if (_game) {
            _game->renderFrame(painter);
        } else {
            // Without a game the last released colour fills the widget and the wash is drawn over
            // it, so no pixel is left unpainted.
            painter.fillRect(rect(), _released);
            scene_paint::fillVerticalWash(painter, QRectF(rect()), {}, _session->config().viewWash.stops);
        }
    }
    ++_painted;
    // Queued at most once at a time, and run after the paint event has returned.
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

void IslandSceneShell::runPostFrameCallbacks()
{
    _postFrameQueued = false;
    // The list is emptied before the loop, so a callback may add another without disturbing it. If
    // A and B are due and A adds C, this run calls A and B, and C waits for the next frame. The
    // flag is cleared beforehand so that a frame drawn meanwhile can queue that next run.
    auto due = std::exchange(_postFrame, {});
    for (auto &callback : due) {
        callback();
    }
}

void IslandSceneShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _inspector->place();
    // These overlays are optional, hence the null test; each one present covers the whole shell.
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
    // Changing a widget's parent hides it in Qt, so showing it again is the moment to find out
    // which window it now belongs to.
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
        // Qt still counts a widget in a minimised window as visible, which is why minimising is
        // tracked separately and reported as an application state.
        _session->setRouteVisible(isVisible());
        forgetHiddenInput();
    }
}

void IslandSceneShell::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button clears the remembered point, so a left press followed by a right
    // press no longer ends in a tap.
    _pressAt = event->button() == Qt::LeftButton ? std::optional<QPointF>(event->position()) : std::nullopt;
    event->accept();
}

void IslandSceneShell::mouseReleaseEvent(QMouseEvent *event)
{
    // Taken and cleared in one step, so a press serves one release at most, even when that release
    // is rejected below.
    const std::optional<QPointF> pressAt = std::exchange(_pressAt, std::nullopt);
    if (!_game || event->button() != Qt::LeftButton || !pressAt) {
        return;
    }
    // The distance is the sum of the horizontal and vertical moves: 9 and 9 make 18 and still
    // count as a tap, 10 and 9 make 19 and do not. Only the two end points are compared, so a path
    // that returns to its start is a tap.
    if ((event->position() - *pressAt).manhattanLength() > tapSlop) {
        return;
    }
    // In build mode a tap selects what the inspector shows.
    if (_inspector->handleTap(event->position())) {
        event->accept();
        return;
    }
    // Touches can arrive as mouse events, so the device type tells them apart; an event without a
    // device counts as a mouse.
    const auto kind = event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen
                          ? ScenePointerDeviceKind::touch
                          : ScenePointerDeviceKind::mouse;
    _game->dispatchTapUp({event->position(), kind});
    event->accept();
}
