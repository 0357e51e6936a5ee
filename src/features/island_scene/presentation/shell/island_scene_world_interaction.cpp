/*
 * Carries mouse input from the shell's view to the native scene world page and turns the semantic
 * events that come back into hovers, selections and walks. The constructor filters the view's
 * events, eventFilter() forwards them as raw pointers, and handleEvent() receives the page's
 * answers through the handler set on the shell session. World editing gets first refusal of those
 * answers; the rest drive the cursor or go through the tap arbiter to the normal interaction
 * session. sync() feeds the overlay with the current page session, anchors, people and ambient
 * state, and boundsFor() reads the projected anchors back from it.
 */
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_interaction_dispatcher.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/interaction/scene_world_binding_kind.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene_model/render/island_scene_voice_warmth_clock.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

// A box standing on an object's ground anchor: where the card and the badges place themselves.
constexpr QSizeF kObjectBox{72, 64};

// An event without a device counts as a mouse, and an airbrush as a stylus. Other device types
// give no kind, and eventFilter() hands that empty kind on to the input with the rest of the
// pointer.
std::optional<SceneWorldPointerKind> kindOf(const QPointerEvent &event)
{
    const QInputDevice *device = event.device();
    switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    case QInputDevice::DeviceType::Mouse: return SceneWorldPointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return SceneWorldPointerKind::touch;
    case QInputDevice::DeviceType::Stylus: return SceneWorldPointerKind::stylus;
    case QInputDevice::DeviceType::Airbrush: return SceneWorldPointerKind::stylus;
    default: return std::nullopt;
    }
}

// Packs the buttons into bits: left is 1, right is 2, middle is 4, so left and middle held
// together give 5. Other buttons are dropped.
int buttonBits(Qt::MouseButtons buttons)
{
    return ((buttons & Qt::LeftButton) ? 1 : 0) | ((buttons & Qt::RightButton) ? 2 : 0)
           | ((buttons & Qt::MiddleButton) ? 4 : 0);
}

// A tap that comes without gesture details is treated as a mouse tap, so the arbiter can still be
// given a device kind.
ScenePointerDeviceKind deviceOf(const std::optional<SceneWorldTapGesture> &gesture)
{
    if (!gesture) {
        return ScenePointerDeviceKind::mouse;
    }
    switch (gesture->kind) {
    case SceneWorldPointerKind::mouse: return ScenePointerDeviceKind::mouse;
    case SceneWorldPointerKind::touch: return ScenePointerDeviceKind::touch;
    case SceneWorldPointerKind::stylus: return ScenePointerDeviceKind::stylus;
    case SceneWorldPointerKind::invertedStylus: return ScenePointerDeviceKind::invertedStylus;
    }
    return ScenePointerDeviceKind::mouse;
}

// These strings form the first half of the overlay's anchor keys. They have to equal the
// targetType of the placement bindings, from which sync() builds its keys, or boundsFor() finds no
// anchor for the object.
QString bindingTypeOf(SceneObjectKind kind)
{
    switch (kind) {
    case SceneObjectKind::building: return QStringLiteral("BUILDING");
    case SceneObjectKind::voiceRoom: return QStringLiteral("VOICE_ROOM");
    case SceneObjectKind::decoration: return QStringLiteral("DECORATION");
    case SceneObjectKind::furniture: break;
    }
    return QStringLiteral("FURNITURE");
}

// The still glow of each empty room that was talked in recently, for the time left now, and the
// island's growth tints (not while voice comes first).
IslandSceneWorldAmbient ambientOf(const IslandSceneViewModelPtr &model, const IslandSceneShellConfig &config,
                                  const async::Scheduler &scheduler)
{
    IslandSceneWorldAmbient ambient;
    if (!model) {
        return ambient;
    }
    ambient.timeOfDay = model->timeOfDay;
    ambient.primaryGrowth = model->primarySignatureKind;
    ambient.secondaryGrowth = model->secondarySignatureKind;
    ambient.showGrowth = !config.voicePriorityMode;
    // The scheduler's wall clock counts milliseconds while the warmth clock is given microseconds:
    // 1500 ms becomes 1,500,000 µs since the epoch.
    const std::chrono::sys_time<std::chrono::microseconds> now{std::chrono::milliseconds(scheduler.wallNowMs())};
    for (const IslandSceneVoiceRoom &room : model->voiceRooms) {
        // An occupied room gets no glow even if it still carries warmth. When levelFor() finds no
        // level for the present moment the room stays out of the map, so each entry in it is a
        // room that should glow.
        if (room.recentVoiceWarmth && !room.isOccupied()) {
            if (const auto level = IslandSceneVoiceWarmthClock::levelFor(*room.recentVoiceWarmth, now)) {
                ambient.warmth.insert(room.id, *level);
            }
        }
    }
    return ambient;
}

} // namespace

// The callbacks look up the session's state when they are called, so a new page session, route
// change or build mode takes effect without rebuilding the input or the arbiter. _deps has to stay
// the first member, because the arbiter's initializer already dereferences _deps.scheduler, which
// therefore must not be null. The arbiter's own intentAt finds nothing, since the page does the
// hit testing; taps reach it with their own resolver in handleEvent().
IslandSceneWorldInteraction::IslandSceneWorldInteraction(Dependencies dependencies)
    : _deps(std::move(dependencies))
    , _input({.owns = [this] { return _deps.session->isSceneWorldMounted() && !_deps.session->config().buildMode; },
              .accepts =
                  [this] {
                      // Input is accepted only while all of these hold together. A missing page
                      // session or missing diagnostics does not block input here; only a context
                      // reported as "lost" does.
                      const IslandSceneShellSession &s = *_deps.session;
                      const auto &world = s.liveSceneWorld();
                      const auto diagnostics = world ? world->diagnostics() : std::nullopt;
                      return !s.isDisposed() && s.isRouteVisible() && s.isApplicationResumed()
                             && !s.config().framesSuspended && !s.sceneWorldPublicationInputSuspended()
                             && !(diagnostics && diagnostics->contextState == QLatin1String("lost"));
                  },
              .session = [this] { return _deps.session->liveSceneWorld(); }})
    , _arbiter(*_deps.scheduler,
               {.canHandle = [this] { return !_deps.session->config().buildMode; },
                .intentAt = [](QPointF, SceneInteractionTrigger) { return std::optional<SceneInteractionIntent>(); },
                .onIntent =
                    [this](const SceneInteractionIntent &intent) {
                        // The normal session is fetched for each intent and may be absent, in
                        // which case the intent is dropped.
                        if (SceneNormalInteractionSession *normal = _deps.normal()) {
                            normal->handleIntent(intent);
                        }
                    },
                .onMiss =
                    [this] {
                        if (SceneNormalInteractionSession *normal = _deps.normal()) {
                            normal->handleMiss();
                        }
                    },
                .onMissDetails = {}})
{
    _deps.view->installEventFilter(this);
    // Without tracking, Qt sends mouse moves only while a button is held, and eventFilter() would
    // have no hover to forward.
    _deps.view->setMouseTracking(true);
    _feedback = new IslandSceneWorldFeedback(_deps.view, _deps.scheduler);
    _feedback->setReducedMotion(_deps.session->animationsDisabled());
    _feedback->setGeometry(_deps.view->rect());
    _feedback->show();
    connect(_feedback, &IslandSceneWorldFeedback::moved, this, &IslandSceneWorldInteraction::anchorsMoved);
    // The handler captures this object, so the destructor has to replace it with an empty one.
    _deps.session->setSceneWorldEvents([this](const SceneWorldSemanticEvent &event) { handleEvent(event); });
    // Runs last because it fills the overlay created above, and returns at once when there is
    // none.
    sync();
}

// The event handler goes first, so that the session cannot call into an object being torn down.
// The overlay is a child of the view and may already have been deleted with it; the QPointer is
// null then, and deleting null does nothing.
IslandSceneWorldInteraction::~IslandSceneWorldInteraction()
{
    _deps.session->setSceneWorldEvents({});
    if (_deps.view) {
        _deps.view->removeEventFilter(this);
        _deps.view->unsetCursor();
    }
    delete _feedback.data();
}

IslandSceneWorldFeedback *IslandSceneWorldInteraction::feedback() const
{
    return _feedback.data();
}

// Rebuilds everything the overlay shows from the session's present state, so it can be called
// repeatedly. It works in full lists, not differences: a placement or person missing from the new
// lists is missing from what the overlay is given. Without a view model the anchors are empty and
// the island id is an empty string.
void IslandSceneWorldInteraction::sync()
{
    if (!_feedback) {
        return;
    }
    _feedback->setSession(_deps.session->liveSceneWorld());
    QList<IslandSceneWorldBusinessAnchor> business;
    const IslandSceneViewModelPtr &model = _deps.session->config().viewModel;
    if (model && model->sceneWorld) {
        for (const SceneWorldPlacement &placement : model->sceneWorld->placements()) {
            // A placement without a binding stands for no business object, so it gets no anchor.
            if (!placement.binding) {
                continue;
            }
            IslandSceneWorldBusinessAnchor anchor;
            anchor.key = placement.binding->targetType + u'/' + placement.binding->targetId;
            // A transform already names the centre. Otherwise the grid point is taken as the
            // footprint's near corner and half the footprint is added: x 4 with width 3 gives 5.5.
            // Dividing by 2.0 keeps that half, which integer division would lose.
            if (placement.transform) {
                anchor.x = placement.transform->centerX;
                anchor.z = placement.transform->centerZ;
            } else {
                anchor.x = placement.gridPoint.x + placement.footprintWidth / 2.0;
                anchor.z = placement.gridPoint.z + placement.footprintHeight / 2.0;
            }
            business.append(anchor);
        }
    }
    QList<IslandSceneCharacter> people;
    for (const IslandSceneCharacter &character : _deps.session->config().characters) {
        // The user's own character is kept even when it is marked offline; others appear only
        // while online.
        if (character.isSelf || character.isOnline) {
            people.append(character);
        }
    }
    _feedback->setGeometry(_deps.view->rect());
    stackFeedback();
    _feedback->setAvatarImages(_deps.avatars, model ? model->islandId : QString());
    _feedback->setAnchors(std::move(business), std::move(people));
    _feedback->setAmbient(ambientOf(model, _deps.session->config(), *_deps.scheduler));
}

// The people's badges belong to the scene world's picture: they stand right over its page and
// the page's wash, and under every other overlay of the view (the cards, the inspectors, the rooms'
// badges, the panels of build mode, world editing and authoring). A page of a new generation is
// made over them, so they are put back over it on every sync.
void IslandSceneWorldInteraction::stackFeedback()
{
    QWidget *scene = nullptr;
    for (QObject *child : _deps.view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && widget != _feedback
            && (widget->objectName().startsWith(QLatin1String("scene-world-surface-"))
                || widget->objectName() == QLatin1String("scene-view-wash"))) {
            scene = widget; // children are listed from the bottom up: the topmost of them
        }
    }
    if (!scene) {
        return; // no page: nothing is shown in the badges either
    }
    // Two steps put the overlay directly above the scene widget. The first brings it down to just
    // beneath the scene, the second slips the scene under it. With the second step alone, an
    // overlay standing too high would pull the scene up past the cards and panels in between.
    _feedback->stackUnder(scene);
    scene->stackUnder(_feedback);
}

// The anchor is the middle of the box's bottom edge: an anchor at (200, 300) gives a box from
// (164, 236) to (236, 300). There is no box while the overlay is gone or the object has no
// projected anchor.
std::optional<QRectF> IslandSceneWorldInteraction::boundsFor(const SceneHitTarget &target) const
{
    if (!_feedback) {
        return std::nullopt;
    }
    const std::optional<QPointF> at = _feedback->anchor(bindingTypeOf(target.kind) + u'/' + target.id);
    if (!at) {
        return std::nullopt;
    }
    return QRectF(at->x() - kObjectBox.width() / 2, at->y() - kObjectBox.height(), kObjectBox.width(), kObjectBox.height());
}

// Translates the view's Qt events into the pointer types "down", "move", "hover", "up" and
// "cancel". Events outside the switch return false and reach the view untouched, including the
// resize, which is only used to keep the overlay as large as the view.
bool IslandSceneWorldInteraction::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _deps.view && event->type() == QEvent::Resize && _feedback) {
        _feedback->setGeometry(_deps.view->rect());
    }
    QString type;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this event instead of a press, so it has
    // to count as "down" or the page would see an "up" without its press.
    case QEvent::MouseButtonDblClick: type = QStringLiteral("down"); break;
    case QEvent::MouseMove:
        type = static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton ? QStringLiteral("hover") : QStringLiteral("move");
        break;
    case QEvent::MouseButtonRelease: type = QStringLiteral("up"); break;
    case QEvent::Leave: type = QStringLiteral("cancel"); break;
    default: return false;
    }
    IslandSceneSurfacePointer pointer;
    pointer.pointerId = 1;
    // A leave event is no QMouseEvent and must not be cast to one, so its position is taken from
    // the global cursor. With a gesture under way it is sent as "cancel" there; otherwise it
    // becomes a hover at (-1, -1), a point outside the view.
    if (event->type() == QEvent::Leave) {
        pointer.kind = SceneWorldPointerKind::mouse;
        pointer.position = _deps.view->mapFromGlobal(QCursor::pos());
        // A pointer that leaves without a gesture only ends the hover.
        if (!_input.primaryPointer()) {
            type = QStringLiteral("hover");
            pointer.position = QPointF(-1, -1);
        }
    } else {
        auto *mouse = static_cast<QMouseEvent *>(event);
        pointer.kind = kindOf(*mouse);
        pointer.position = mouse->position();
        // The button that caused a press is added to those held. On a release it is left out, so
        // letting go of the only button sends 0.
        pointer.buttons = buttonBits(mouse->buttons() | (event->type() == QEvent::MouseButtonRelease ? Qt::NoButton : mouse->button()));
    }
    const bool owned = _input.forward(pointer, type);
    if (owned) {
        event->accept();
    }
    // An owned mouse event stops here, so the view does not handle it a second time. A leave is
    // still passed on, so that the view can finish its own leave handling.
    return owned && event->type() != QEvent::Leave;
}

// Names the object an event points at, or nothing when the target is not an object, such as the
// ground. The model's placements are searched first, because the binding tells the exact kind.
// When none matches, or the binding type has no kind, the page's own word decides: "VOICE_ROOM"
// gives a voice room and anything else a building.
std::optional<SceneHitTarget> IslandSceneWorldInteraction::hitTargetOf(const SceneWorldSemanticEvent &event) const
{
    const auto *object = event.target ? std::get_if<SceneWorldObjectTarget>(&*event.target) : nullptr;
    if (!object) {
        return std::nullopt;
    }
    const IslandSceneViewModelPtr &model = _deps.session->config().viewModel;
    if (model && model->sceneWorld) {
        for (const SceneWorldPlacement &placement : model->sceneWorld->placements()) {
            if (placement.binding && placement.businessIdentity() == object->objectId) {
                if (const auto kind = sceneObjectKindOfBinding(placement.binding->targetType)) {
                    return SceneHitTarget{*kind, object->objectId};
                }
            }
        }
    }
    return SceneHitTarget{object->kind == QLatin1String("VOICE_ROOM") ? SceneObjectKind::voiceRoom : SceneObjectKind::building,
                          object->objectId};
}

// Order matters here: the overlay is bound to the current page session before anything else, then
// world editing may consume the event, and only what it leaves reaches hover and tap handling.
// Other event kinds are ignored.
void IslandSceneWorldInteraction::handleEvent(const SceneWorldSemanticEvent &event)
{
    // The page session is handed over after the mount: its first events bind the overlay.
    if (_feedback && _feedback->session() != _deps.session->liveSceneWorld()) {
        sync();
    }
    // While world editing runs, its events are the editing's.
    if (_deps.session->worldEditing().handleSemantic(event)) {
        return;
    }
    const IslandSceneViewModelPtr model = _deps.session->config().viewModel;
    switch (event.kind) {
    case SceneWorldEventKind::hover: {
        // A repeated hover over the same target ends here, which spares the intent lookup and the
        // cursor change on each pointer move.
        if (!SceneWorldSemanticArbiter::hoverChanged(_hoveredTarget, event.target)) {
            return;
        }
        _hoveredTarget = event.target;
        const std::optional<SceneHitTarget> target = hitTargetOf(event);
        // An object counts as hovered only if selecting it would lead to an intent; otherwise the
        // arrow cursor stays and hovered() is empty.
        const bool usable = target && model
                            && SceneInteractionDispatcher::intentFor(*model, *target, SceneInteractionTrigger::select);
        _hovered = usable ? target : std::nullopt;
        if (_deps.view) {
            _deps.view->setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        return;
    }
    case SceneWorldEventKind::tap: {
        const std::optional<SceneHitTarget> target = hitTargetOf(event);
        const std::optional<QPointF> position =
            event.gesture ? std::optional<QPointF>(event.gesture->position) : std::nullopt;
        _arbiter.handleResolvedTap(
            deviceOf(event.gesture),
            [this, target](SceneInteractionTrigger trigger) -> std::optional<SceneInteractionIntent> {
                // The model is read when the arbiter asks, not captured at the tap, so the intent
                // is built from the state at that moment. No target or no model resolves to no
                // intent.
                const IslandSceneViewModelPtr now = _deps.session->config().viewModel;
                return target && now ? SceneInteractionDispatcher::intentFor(*now, *target, trigger) : std::nullopt;
            },
            position);
        // A tap on the ground walks there, when the page's version has walkable ground there.
        if (const std::optional<QPointF> walk = sceneWorldCellCenter(event.target)) {
            (void)_deps.session->requestSceneWorldGroundMove(IslandSceneGridPoint{walk->x(), walk->y()},
                                                             IslandSceneMovementCause::direct);
        }
        return;
    }
    default: return;
    }
}
