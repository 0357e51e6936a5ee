/*
 * Builds live scene shells for the island page and later updates or observes them through a plain
 * QWidget pointer. The factory reads the shared services from the container once and returns a
 * closure; each run of it fills a config from the view's inputs, the page's callbacks and the live
 * inputs, constructs a shell and then connects it to later live changes. Callbacks that need the
 * shell are made before it exists, so they share a cell that is filled after construction. Later
 * config changes copy the session's current config, replace some fields and hand the whole back
 * through updateConfig. The remaining functions cast the widget first and leave anything that is
 * not a shell alone.
 */
#include "features/island_scene/presentation/shell/island_scene_shell_factory.h"

#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/runtime/scene_world_llm_preview_bindings.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"

#include "base/providers/provider_container.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "design/design_providers.h"
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"
#include "features/island_scene/interaction/voice_room_scene_actions.h"
#include "features/island_scene/presentation/interaction/voice_room_password_prompt.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene_model/providers/island_scene_clock_provider.h"

#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/island_scene/shell/scene_frame_timing_source.h"
#include "features/media/controllers/avatar_image_controller.h"
#include "features/media/avatar_providers.h"

#include <QEvent>
#include <QPointer>

namespace {

// The test an entry into a voice room re-runs after each wait: the same shell, still shown, not
// disposed, with the same mounted game (or scene world), island and signed-in member, and the application in the
// foreground. Taken when the entry starts.
VoiceRoomSceneActionCoordinator::StillCurrent voiceRoomEntryStillCurrent(const QPointer<QWidget> &shown)
{
    const QPointer<IslandSceneShell> shell = qobject_cast<IslandSceneShell *>(shown.data());
    if (!shell) {
        // With no shell at the start there is nothing to compare with later, so the entry gets a
        // test that fails at every step.
        return [] { return false; };
    }
    const IslandSceneShellSession &session = shell->session();
    // The values are copied out now, because the session's own will move on while the entry waits.
    // An entry begun at game generation 3 fails its test once the session reports 4, even though
    // the shell is the same and still visible.
    const std::int64_t generation = session.gameGeneration();
    // Or the same generation of the native scene world, where the entry began on it.
    const bool world = session.isSceneWorldMounted();
    const std::int64_t worldGeneration = session.sceneWorldGeneration();
    const std::optional<QString> userId = session.config().currentUserId;
    const QString islandId = session.config().viewModel ? session.config().viewModel->islandId : QString();
    // The shell is captured as a QPointer, which turns null when the widget is destroyed; it has
    // to be tested before session() is touched.
    return [shell, generation, world, worldGeneration, userId, islandId] {
        if (!shell || !shell->isVisible()) {
            return false;
        }
        const IslandSceneShellSession &now = shell->session();
        // Only the generation of the surface the entry began on counts. An entry begun on the
        // scene world fails once that world is unmounted, even if a game is mounted in its place.
        const bool sameScene = world ? now.isSceneWorldMounted() && now.sceneWorldGeneration() == worldGeneration
                                     : now.isGameMounted() && now.gameGeneration() == generation;
        // The view model is tested before its islandId is read, since a config may hold none.
        return !now.isDisposed() && sameScene && now.isApplicationResumed() && now.config().currentUserId == userId
               && now.config().viewModel && now.config().viewModel->islandId == islandId;
    };
}

// A voice room's action on the shown shell: entering asks for the password over the shell when the
// room needs one, and every step goes on only while that shell is still shown.
void bindVoiceRoomActions(IslandSceneShellConfig &config, const IslandSceneShellCallbacks &callbacks,
                          const std::shared_ptr<QPointer<QWidget>> &shown)
{
    const auto isCurrent = callbacks.isCurrentVoiceRoom;
    config.isCurrentVoiceRoom = isCurrent;
    // Without a page callback the config's enterVoiceRoom stays as it was, so no wrapper is
    // installed that would call an empty function.
    if (const VoiceRoomSceneActionCoordinator::EnterRoom enter = callbacks.enterVoiceRoom) {
        // The lambda keeps the shared cell, not the shell: the cell is still empty when this is
        // bound, and holding it gives the config no ownership of the widget that owns the config.
        // The cell is read at each entry, so the test and the password prompt get the shell shown
        // at that moment.
        config.enterVoiceRoom = [enter, isCurrent, shown](IslandSceneVoiceRoom room) {
            // Worked out before the room is moved into the coordinator's call below; an absent
            // isCurrent counts as not being in the room.
            const bool current = isCurrent && isCurrent(room);
            VoiceRoomSceneActionCoordinator::StillCurrent stillCurrent = voiceRoomEntryStillCurrent(*shown);
            return VoiceRoomSceneActionCoordinator::enter(current, std::move(stillCurrent), enter,
                                                          voiceRoomPasswordPrompt(*shown), std::move(room));
        };
    }
    if (const auto leave = callbacks.leaveVoiceRoom) {
        config.leaveVoiceRoom = [leave](IslandSceneVoiceRoom room) { return leave(room.id); };
    }
}

// A press on the scene is the user's direct activity there (the idle life waits again).
class DirectActivityFilter final : public QObject {
public:
    DirectActivityFilter(std::function<void()> onActivity, QObject *parent)
        : QObject(parent), _onActivity(std::move(onActivity))
    {
    }

protected:
    // Installed on the shell itself, so it sees events on their way to the shell. The callback is
    // called without a test, which is why followLiveInputs adds the filter only when one is set.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
            _onActivity();
        }
        // Returning false lets the event go on to the shell; true would swallow the press and the
        // scene would never react to it.
        return false;
    }

private:
    std::function<void()> _onActivity;
};

// The live inputs in the config, and their later changes handed to the shown shell.
void bindLiveInputs(IslandSceneShellConfig &config, const std::shared_ptr<IslandSceneLiveInputs> &live)
{
    if (!live) {
        return;
    }
    config.characters = live->characters();
    config.presentation = live->presentation();
    config.framesSuspended = live->framesSuspended();
    config.connectingVoiceRoomId = live->connectingVoiceRoomId();
    config.movementGateway = live->movementGateway;
    config.cardObstacles = live->cardObstacles;
    config.cardTopInset = live->cardTopInset;
    config.viewWash = live->viewWash;
    if (live->onGroundMove) {
        config.onGroundMove = live->onGroundMove;
    }
    // Set by the map departure overlay after the shell was built: read when called.
    const std::weak_ptr<IslandSceneLiveInputs> weak = live;
    // The config holds the live inputs weakly and does not keep them alive. The lock lasts for the
    // length of the call, and a call after they are gone does nothing.
    config.onBuildDragPositionChanged = [weak](std::optional<QPointF> position) {
        const auto inputs = weak.lock();
        if (inputs && inputs->onBuildDragPosition) {
            inputs->onBuildDragPosition(position);
        }
    };
    config.touchDismissalNotifier = live->touchDismissal;
    config.onLockConstructionInput = [weak](bool owned) {
        const auto inputs = weak.lock();
        if (inputs && inputs->onConstructionInputOwned) {
            inputs->onConstructionInputOwned(owned);
        }
    };
    if (live->onSceneVisibilityChanged) {
        // Both listeners are kept: the page's callback runs first, then the live one. The capture
        // moves the old callback out before the assignment replaces it, so the page's callback
        // must already be in the config when bindLiveInputs runs; otherwise only the live one
        // would be heard, and a later plain assignment would drop both.
        config.onSceneVisibilityChanged = [first = std::move(config.onSceneVisibilityChanged),
                                           second = live->onSceneVisibilityChanged](bool visible) {
            if (first) {
                first(visible);
            }
            second(visible);
        };
    }
}

// bindLiveInputs gives the starting values and this keeps four of them current: characters,
// presentation, frame suspension and the connecting room. The gateway, insets, wash and plain
// callbacks are taken once, when the shell is built.
void followLiveInputs(IslandSceneShell *shell, const std::shared_ptr<IslandSceneLiveInputs> &live)
{
    if (!live) {
        return;
    }
    IslandSceneLiveInputs *source = live.get();
    // Raw pointers are enough here: Qt drops the connection when either the source or the shell is
    // destroyed, so the lambda runs only while both exist.
    QObject::connect(source, &IslandSceneLiveInputs::changed, shell, [shell, source] {
        IslandSceneShellConfig config = shell->session().config();
        config.characters = source->characters();
        config.presentation = source->presentation();
        config.framesSuspended = source->framesSuspended();
        config.connectingVoiceRoomId = source->connectingVoiceRoomId();
        shell->updateConfig(std::move(config));
    });
    // Goes past updateConfig, as no config value changes. The shell places its card again at once
    // but queues a single badge pass, so three signals in one turn of the event loop give three
    // card passes and one badge pass.
    QObject::connect(source, &IslandSceneLiveInputs::obstaclesMoved, shell, &IslandSceneShell::obstaclesMoved);
    if (source->onDirectActivity) {
        shell->installEventFilter(new DirectActivityFilter(source->onDirectActivity, shell));
    }
}

} // namespace

// Everything read here is shared by all shells the returned closure makes; what depends on the
// island or the view's inputs is resolved inside the closure, once for each shell.
IslandSceneWidget::ShellFactory islandSceneShellFactory(providers::ProviderContainer &container,
                                                        IslandSceneShellCallbacks callbacks)
{
    auto scheduler = container.read(islandSceneClockProvider.handle());
    auto coordinator = container.read(islandRenderSurfaceCoordinatorProvider.handle());
    auto health = container.read(islandRuntimeHealthControllerProvider.handle());
    // The drawn frames' timings go to the scene's own frame-timing source when the container has
    // it; with no source at all straight to the health controller; a toolkit source needs neither.
    const std::shared_ptr<FrameTimingSource> timings = container.read(frameTimingSourceProvider.handle());
    const auto sceneTimings = std::dynamic_pointer_cast<SceneFrameTimingSource>(timings);
    // Two values carry three cases: a scene source sets sceneTimings, another kind of source sets
    // only this flag, and no source leaves both unset, which is the case where the health
    // controller is used below.
    const bool toolkitTimings = timings && !sceneTimings;
    // The avatars' pictures come from the application's avatar cache, which outlives the shells.
    const auto avatars = container.read<std::shared_ptr<AvatarImageController>>(avatarImageControllerProvider);
    // The avatar controller reaches the shell in two ways: wrapped here for the session's
    // dependencies, and as it is through setAvatarImages for the occupancy badges.
    const std::shared_ptr<SceneAvatarImageSource> avatarImages =
        avatars ? SceneAvatarImageSource::of(*avatars) : nullptr;
    // The native scene world, where the application gives its views; the game everywhere else.
    const auto worldViews = container.read(islandSceneWorldViewsProvider.handle());
    // The platform provider is read only when there are views for a scene world.
    const SceneWorldTargetPlatform worldPlatform =
        worldViews ? container.read(islandSceneWorldPlatformProvider.handle()) : SceneWorldTargetPlatform::other;
    // The platform's reduced motion stills the scene as well as the interface (and not the still
    // frames of the start-up cover, which a page under it also sees).
    const auto reducedMotion = container.read<std::shared_ptr<const ReducedMotionSource>>(reducedMotionSourceProvider);
    // Kept as a raw pointer for the reads made for each new shell, so the container must outlive
    // the returned factory.
    providers::ProviderContainer *owner = &container;
    return [scheduler, coordinator, health, callbacks, sceneTimings, toolkitTimings, avatars, avatarImages, worldViews,
            worldPlatform, reducedMotion, owner](
               const IslandSceneShellInputs &inputs, QWidget *parent) -> QWidget * {
        IslandSceneShellConfig config;
        config.viewModel = inputs.viewModel;
        config.buildMode = inputs.buildMode;
        config.voicePriorityMode = inputs.voicePriority;
        config.palette = inputs.palette;
        config.placementAsset = inputs.placementAsset;
        config.mutationCoordinator = inputs.coordinator;
        config.currentUserId = callbacks.currentUserId;
        config.onPlaceBuilding = callbacks.onPlaceBuilding;
        config.onPlaceDecoration = callbacks.onPlaceDecoration;
        config.onPlaceVoiceRoom = callbacks.onPlaceVoiceRoom;
        config.onUpdateObject = callbacks.onUpdateObject;
        // After a placement or its cancel the scene view drops its chosen asset, once the write's
        // own step is over.
        config.onClearPlacementAsset = [scene = QPointer<QWidget>(parent), clear = callbacks.onClearPlacementAsset] {
            if (auto *view = qobject_cast<IslandSceneWidget *>(scene.data())) {
                // Queued with the view as context, so Qt discards the call if the view dies first.
                // The page's clear below is called directly and therefore normally runs before the
                // view drops its asset.
                QMetaObject::invokeMethod(
                    view, [view] { view->choosePlacementAsset(std::nullopt); }, Qt::QueuedConnection);
            }
            if (clear) {
                clear();
            }
        };
        config.onInitialSceneLoaded = callbacks.onInitialSceneLoaded;
        config.onSceneUnavailable = callbacks.onSceneUnavailable;
        config.onSceneVisibilityChanged = callbacks.onSceneVisibilityChanged;
        if (callbacks.onOpenInteractionPanel) {
            config.onOpenPanel = [open = callbacks.onOpenInteractionPanel](SceneInteractionPanel panel,
                                                                           QString objectId) { open(panel, objectId); };
        }
        // One cell for each shell, null until the shell is stored in it after construction.
        const auto shown = std::make_shared<QPointer<QWidget>>();
        bindVoiceRoomActions(config, callbacks, shown);
        // The bindings are resolved for one island id, so they need a view model. This is also why
        // updateIslandSceneShell refuses a model of another island.
        if (inputs.viewModel) {
            config.worldEditBindings =
                SceneWorldEditBindings::resolve(callbacks.worldEditing, inputs.viewModel->islandId, *owner);
        }
        config.worldEditingEntry = callbacks.worldEditingEntry;
        if (inputs.viewModel) {
            const std::shared_ptr<AuthoringWorkspace> workspace = owner->read(authoringComponentsProvider.handle()).workspace;
            const std::weak_ptr<AuthoringWorkspace> weak = workspace;
            // The island home's close of the panel: the workspace closes and keeps what is unsaved.
            std::function<QCoro::Task<void>()> close = [weak]() -> QCoro::Task<void> {
                // A workspace that is already gone counts as closed: the task simply finishes.
                if (const std::shared_ptr<AuthoringWorkspace> held = weak.lock()) {
                    held->close(false);
                }
                co_return;
            };
            config.previewBindings = SceneWorldLlmPreviewBindings::resolve(
                callbacks.authoring, std::move(close), inputs.viewModel->islandId, *owner, workspace);
        }
        config.authoringEntry = callbacks.authoringEntry;
        config.onSceneWorldPreviewActiveChanged = callbacks.onSceneWorldPreviewActiveChanged;
        // Must come after onSceneVisibilityChanged is set above, because it chains the live
        // listener onto that callback.
        bindLiveInputs(config, callbacks.live);
        IslandSceneShellSession::Dependencies deps;
        // The session gets a bare pointer, so the scheduler has to stay alive for as long as the
        // session uses it.
        deps.scheduler = scheduler.get();
        deps.coordinator = coordinator;
        deps.health = health;
        // Either the page's setting or the platform's reduced motion is enough. The value is read
        // once for each shell, as it is built.
        deps.animationsDisabled = callbacks.animationsDisabled || (reducedMotion && reducedMotion->reducesMotion());
        deps.avatarImages = avatarImages;
        deps.sceneWorldPlatform = worldPlatform;
        if (sceneTimings) {
            deps.frameTiming = [sceneTimings](qint64 spanUs) { sceneTimings->record(spanUs); };
        } else if (!toolkitTimings && health) {
            std::weak_ptr<IslandRuntimeHealthController> weak = health;
            deps.frameTiming = [weak](qint64 spanUs) {
                if (auto controller = weak.lock()) {
                    // The controller takes a list of spans, so each frame is reported as a list of
                    // one.
                    controller->recordFrameTotalSpans({spanUs});
                }
            };
        }
        auto *shell = new IslandSceneShell(std::move(config), std::move(deps), parent);
        shell->setBuildEditCommands(callbacks.buildEdits);
        shell->setSceneWorldViews(worldViews);
        // Set before the shell is handed out, because a badge receives the controller only when it
        // is created; later badge updates do not pass it again.
        shell->setAvatarImages(avatars);
        *shown = shell;
        followLiveInputs(shell, callbacks.live);
        return shell;
    };
}

bool updateIslandSceneShell(QWidget *widget, const IslandSceneShellInputs &inputs)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    // False tells the caller that this widget could not take the inputs: it is null or no shell,
    // or there is no model to show.
    if (!shell || !inputs.viewModel) {
        return false;
    }
    const IslandSceneShellConfig &current = shell->session().config();
    if (!current.viewModel || current.viewModel->islandId != inputs.viewModel->islandId) {
        return false;
    }
    // Starting from a copy keeps what the inputs do not carry, such as the callbacks, the
    // bindings, the live values and the current pan and zoom.
    IslandSceneShellConfig config = current;
    config.viewModel = inputs.viewModel;
    config.buildMode = inputs.buildMode;
    config.voicePriorityMode = inputs.voicePriority;
    config.palette = inputs.palette;
    config.placementAsset = inputs.placementAsset;
    config.mutationCoordinator = inputs.coordinator;
    shell->updateConfig(std::move(config));
    return true;
}

bool followIslandSceneShellPresentation(QWidget *widget, QObject *context,
                                        std::function<void(const ScenePresentationTransform &)> onPresentation)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    if (!shell || !onPresentation) {
        return false;
    }
    onPresentation(shell->session().config().presentation);
    // The shell is both sender and captured pointer, so the lambda cannot outlive it; the context
    // ends the connection from the receiver's side.
    QObject::connect(shell, &IslandSceneShell::presentationChanged, context,
                     [shell, onPresentation] { onPresentation(shell->session().config().presentation); });
    return true;
}

bool followIslandSceneShellNotice(QWidget *widget, QObject *context,
                                  std::function<void(std::optional<QString>, std::function<void()>)> onNotice)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    if (!shell || !onNotice) {
        return false;
    }
    const QPointer<IslandSceneShell> guarded(shell);
    const auto report = [guarded, onNotice] {
        if (!guarded) {
            return;
        }
        IslandSceneShellSession &session = guarded->session();
        // The receiver may keep the retry function longer than the shell lives, so it holds the
        // session weakly and then does nothing. shared_from_this requires the session to be owned
        // by a shared_ptr.
        std::weak_ptr<IslandSceneShellSession> weak = session.shared_from_this();
        onNotice(session.sceneWorldPublicationNotice(), [weak] {
            if (const auto s = weak.lock()) {
                // A QCoro task starts when called and goes on after its Task object is destroyed,
                // so dropping the result does not cancel the retry.
                QCoro::Task<void> retry = s->retrySceneWorldPublication();
                (void)retry;
            }
        });
    };
    // Also reports when there is no notice, so a receiver still showing an earlier shell's notice
    // can clear it.
    report();
    QObject::connect(shell, &IslandSceneShell::publicationNoticeChanged, context, report);
    return true;
}

void setIslandSceneShellHudViewport(QWidget *widget, const VantrelHudViewportLayout &layout)
{
    // The cast gives null both for a null pointer and for another kind of widget, so callers may
    // pass whatever the view is showing.
    if (auto *shell = qobject_cast<IslandSceneShell *>(widget)) {
        shell->setHudViewportLayout(layout);
    }
}

void resetIslandSceneShellView(QWidget *widget)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    if (!shell) {
        return;
    }
    // The interaction session can be absent; the view transform is still reset in that case.
    if (SceneNormalInteractionSession *interaction = shell->normalInteraction()) {
        interaction->clear();
    }
    const IslandSceneShellConfig &current = shell->session().config();
    // A view already at the default transform is left alone, which spares the shell a config
    // update that would change nothing.
    if (!(current.presentation == ScenePresentationTransform{})) {
        IslandSceneShellConfig config = current;
        config.presentation = ScenePresentationTransform{};
        shell->updateConfig(std::move(config));
    }
}
