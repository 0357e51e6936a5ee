// The shell view's part of build mode: the build session it creates, the overlay and its area above
// the inspector's card, and the mouse, touch and dropped assets it hands to the session.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/canvas/scene_canvas_layout.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"
#include "features/island_scene/presentation/interaction/scene_pointer_observer.h"
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/scene_world_drag_reticle.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>

namespace {

// Between the bottom lane's cards, the hints above them and the view's edges.
constexpr double kLaneGap = 16.0;
// A palette asset dragged onto the scene carries its id under this type.
constexpr const char *placeableAssetMimeType = "application/x-vantrel-placeable-asset";

// What the move notice shows while a voice room or another object is moved.
std::optional<SceneBuildOverlay::MoveNotice> moveNoticeOf(const SceneBuildInspectorHost &inspector,
                                                          const IslandSceneBuildSession &build,
                                                          const IslandSceneShellSession &session)
{
    // A voice room being moved wins over an object move, so the notice names one thing at a time.
    if (const std::optional<IslandSceneVoiceRoom> room = inspector.movingVoiceRoom()) {
        return SceneBuildOverlay::MoveNotice{.voiceRoom = true, .name = room->name, .message = inspector.voiceRoomMoveError()};
    }
    const std::optional<SceneHitTarget> &target = build.moveTarget();
    const IslandSceneViewModelPtr model = session.sceneModel();
    if (!target || !model) {
        return std::nullopt;
    }
    const std::optional<SceneObjectInspectorItem> item = sceneObjectInspectorItemFor(target, *model, session.config().palette);
    // An object the inspector has no item for is named by its id.
    return SceneBuildOverlay::MoveNotice{.voiceRoom = false, .name = item ? item->label : target->id, .message = build.moveError()};
}

// An event without a device, and a device kind not listed here such as a touchpad, counts as the
// mouse.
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

// Sets up build mode once: the overlay, then the session that reports into it, then the observer
// and the inspector's hooks. Without a scheduler none of them exists, which is why the methods
// below test _build first. The inspector must already exist, since the move hooks are set on it.
void IslandSceneShell::createBuildSession()
{
    if (!_scheduler) {
        return;
    }
    // Qt sends touch events and drags only to widgets that ask for them; without these two, the
    // touch and drop cases of handleBuildEvent would get nothing.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAcceptDrops(true);
    _buildOverlay = new SceneBuildOverlay(
        {.onCancelPlacement = [this] { if (_build) { _build->clearPlacement(); } },
         .onConfirm =
             [this] {
                 if (_build) {
                     // Nothing here waits for the result; the overlay learns of the progress
                     // through touchConfirming() in syncBuildOverlay.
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
            // Until a widget is given a size, size() returns Qt's default, which would put the
            // canvas at the wrong scale. WA_Resized tells the two apart, and no size is reported
            // before then or while the shell is empty.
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
            // Queued twice, after the frame and on the timer, with both copies sharing one
            // function. Whichever runs first empties it before calling it, so the later one does
            // nothing, even if it comes while the callback is still running.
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
    // A second way into the session beside handleBuildEvent: it passes on pointer ids and kinds
    // without positions, through the observe methods.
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
    // The shell filters its own events, so eventFilter sees them before the ordinary handlers do.
    installEventFilter(this);
}

// The hint and the confirmation row stand above the inspector's card, never over its actions.
QRectF IslandSceneShell::buildOverlayArea() const
{
    QRectF area = laneArea();
    if (_inspector) {
        // For a lane from y 16 to 584 and a card whose top is at 450, the bottom becomes 450 - 16
        // = 434 and the height 418. A card reaching almost to the top would give a negative
        // height, which is held at 0.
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
    // A shell of 800 by 600 gives a lane of 768 by 568 at (16, 16). Below 32 pixels a side goes
    // negative, so callers clamp it.
    return QRectF(rect()).adjusted(kLaneGap, kLaneGap, -kLaneGap, -kLaneGap);
}

// Rebuilds the overlay's whole value from the session's state, so it can be called after any
// change and in any order. The inspector is synced before the overlay is laid out, because the
// overlay's area depends on where the inspector's card begins.
void IslandSceneShell::syncBuildOverlay()
{
    if (!_build || !_buildOverlay || _unmounted) {
        return;
    }
    // The object's card leaves the lane while it moves and comes back when the move ends.
    const bool moving = _build->moveTarget().has_value();
    if (moving != _objectMoveShown) {
        // Recorded before the inspector is synced: if that sync leads back here, the move already
        // counts as shown and the inspector is not synced again.
        _objectMoveShown = moving;
        _inspector->sync();
    }
    const bool building = _session->config().buildMode;
    // Outside build mode the value keeps its defaults and is still applied, which takes away
    // whatever the overlay showed before.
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
        // Without tracking, Qt reports moves only while a button is held, and pointerHover would
        // not be called.
        setMouseTracking(true);
    }
    // Also called outside build mode, so that leaving it hides the reticle.
    syncDragReticle();
}

// Each flag drops its own kind of unfinished input, and they can be combined. The interaction flag
// reaches furthest: it ends an object move and a voice room move and clears the normal selection.
// Moves and placements are cleared only where one is under way.
void IslandSceneShell::resetSceneWorldInput(SceneWorldInputReset reset)
{
    if (_unmounted) {
        return;
    }
    if (reset.taps && _world) {
        _world->cancelPendingTaps();
    }
    if (_build) {
        if (reset.construction) {
            _build->cancelUncommittedConstructionInput();
        }
        if (reset.interaction && _build->moveTarget()) {
            _build->clearManualObjectMove();
        }
        if (reset.interaction && _inspector && _inspector->movingVoiceRoom()) {
            _build->clearVoiceRoomMove();
        }
        if (reset.placement && _build->placement().placementAsset()) {
            _build->clearPlacement();
        }
    }
    if (reset.interaction && _normal) {
        _normal->clear();
    }
}

SceneWorldDragReticle *IslandSceneShell::dragReticle() const
{
    return _dragReticle;
}

// The page's answer for the cell under the pointer: a green ring on the cell the page took, once
// the page has projected it (none before), a red one under the pointer where it refused.
void IslandSceneShell::syncDragReticle()
{
    IslandSceneWorldFeedback *feedback = _world ? _world->feedback() : nullptr;
    // The reticle needs build mode and a mounted scene world with its feedback. If one is missing
    // there is no drag, and the code below then clears the edit point and hides the ring.
    const bool shown = _build && !_unmounted && _session->config().buildMode && _session->isSceneWorldMounted() && feedback;
    const std::optional<IslandSceneBuildSession::DragFeedback> drag = shown ? _build->dragFeedback() : std::nullopt;
    if (feedback) {
        // Set before the anchor is read, and also without a drag, so the feedback does not keep
        // the cell of an earlier one.
        feedback->setEditPoint(drag ? drag->worldPoint : std::nullopt);
    }
    std::optional<QPointF> at;
    if (drag) {
        // A valid cell whose anchor is not known yet leaves this empty, and the ring is hidden
        // rather than drawn at the pointer. A position here implies a drag, which the last line
        // relies on.
        at = drag->valid ? feedback->anchor(QString(IslandSceneWorldFeedback::editAnchorKey)) : drag->localPosition;
    }
    if (!at) {
        if (_dragReticle) {
            _dragReticle->hide();
        }
        return;
    }
    if (!_dragReticle) {
        _dragReticle = new SceneWorldDragReticle(this);
    }
    _dragReticle->showAt(*at, drag->valid);
}

// Returns true when build mode used the event, false to let it go on to the shell's usual
// handling. The mouse always has pointer id 1; touches carry the ids Qt gives them.
bool IslandSceneShell::handleBuildEvent(QEvent *event)
{
    if (!_build || !_session->config().buildMode) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double-click in place of the second press. Treated as a press, it gives the
    // second release a matching pointerDown.
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // Key events go to the widget with focus, so this is what lets Escape reach the scene
        // after a click on it.
        setFocus(Qt::MouseFocusReason);
        _build->pointerDown(1, pointerKindOf(*mouse), mouse->position());
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // For a move event button() is always NoButton; only buttons() tells a hover from a drag.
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
    // Ends the hover but leaves the event unconsumed, so the widget still handles the leave
    // itself.
    case QEvent::Leave: _build->pointerExit(); return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Both the enter and the move event derive from QDropEvent, so one cast serves them. Each
        // must be accepted, or Qt does not go on to deliver the drop.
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
        // An id that is not in the palette leaves the asset empty; the drop is still taken and the
        // session is told of it without an asset. If two entries had the same id, the later one
        // would be used.
        for (const IslandScenePlaceableAsset &offered : _session->config().palette) {
            if (offered.id == QString::fromUtf8(id)) {
                asset = offered;
            }
        }
        drop->acceptProposedAction();
        // After a touch the flag is true, so the session can treat the drop as touch input.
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

// A point with no child under it is the bare shell, which counts as scene. So do the scene world's
// widget and its feedback layer with everything inside them, although they are children too; a hit
// on another child, such as a card, does not count.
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
        // Decided once, by the first point, and kept until the touch ends or is cancelled. A
        // second finger that lands on a card meanwhile still goes to build mode, so the session
        // sees whole gestures.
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
        // A cancel can come without points, leaving no ids to pass on; an active touch is then
        // dropped as a whole.
        if (touch.points().isEmpty() && _build->touchActive()) {
            _build->cancelUncommittedConstructionInput(); // the window system took every touch back
        }
        return true;
    }
    for (const QEventPoint &point : touch.points()) {
        // Each event lists all the fingers, also those that did not move. A stationary one falls
        // to the default and is not reported.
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
    // Qt stops sending a touch whose begin is not accepted and may turn it into mouse events,
    // which would reach build mode a second time as pointer 1.
    touch.accept();
    return true;
}

// Rerouting needs the build session, so createBuildSession has to run first. Without the session,
// or without a voice room command, the commands reach the inspector exactly as given.
void IslandSceneShell::setBuildEditCommands(SceneBuildEditCommands commands)
{
    // An object edit goes through build mode's session, which gives it the scene's source and
    // fence and, on the scene world, writes it after its exact preview.
    if (_build && commands.updateVoiceRoom) {
        QPointer<IslandSceneShell> self(this);
        commands.updateObject = [self](IslandSceneObjectUpdate update) -> QCoro::Task<bool> {
            // The inspector can keep the command longer than the shell lives; an edit then reports
            // false instead of touching a deleted view.
            if (!self || !self->_build)
                co_return false;
            // The task is held in a local of the coroutine, so it lives until the wait is over.
            // The captured pointer is read only before the wait.
            auto committing = self->_build->commitUpdate(std::move(update));
            co_return co_await std::move(committing);
        };
    }
    _inspector->setCommands(std::move(commands));
}
