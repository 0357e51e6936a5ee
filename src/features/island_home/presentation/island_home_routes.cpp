/*
 * Builds the page behind `/islands/:islandId` and binds it to the providers of the container. A
 * route match goes to `islandContent`, which has `pageDependencies` gather the page's callbacks
 * and controllers, then makes the page directly or, for a matching travel intent, behind a
 * destination gate. The scene comes later through the factory of `sceneFactoryOf`, which also
 * hangs the map departure overlay on it and leaves a pointer to it in a slot shared with the
 * page's map and reset actions. Most callbacks hold the router and the controllers weakly and look
 * state up when they run, while subscriptions kept in shared pointers hold the providers alive.
 * Order matters throughout: a provider is kept alive before it is read, and the island is entered
 * before its page is built.
 */
#include "features/island_home/presentation/island_home_routes.h"

#include "base/async/object_subscription.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/island_home/controllers/island_home_local_action.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/controllers/island_map_departure.h"
#include "features/island_home/controllers/island_membership_projection.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_home/controllers/island_scene_mutation_commands.h"
#include "features/island_home/data/my_island_memberships.h"
#include "features/island_home/island_home_mode_providers.h"
#include "features/island_home/presentation/island_home_connection_notice.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_panel_composition.h"
#include "features/island_home/presentation/island_home_snapshot_read.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_map/travel/island_map_departure_authorizer.h"
#include "features/island_map/travel/island_map_entry_palette.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/json/json.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "shared/errors/state_error.h"
#include "features/island_home/presentation/island_home_workspace_dependencies.h"
#include "features/island_home/presentation/island_scene_panel_kind.h"
#include "features/island_home/presentation/island_screening.h"
#include "features/island_home/presentation/island_voice_panels.h"
#include "features/island_members/island_members_providers.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/island_scene/interaction/voice_room_scene_actions.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "core/config/app_config_provider.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/presentation/island_scene_widget_dependencies.h"
#include "features/islands/presentation/island_travel_destination_gate.h"
#include "features/media/avatar_providers.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"

#include "base/async/scheduler_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/island_scene_model/providers/island_scene_clock_provider.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/scene_placeable_assets_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/snapshot/island_snapshot_seed.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/island_presence/heartbeat/presence_heartbeat_binding.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/islands/realtime/island_realtime_providers.h"

#include <QPointer>

namespace {

// The travel intent carried by the navigation, accepted when it is for the island in the path. An
// intent for island "a" on `/islands/b` gives nullopt, and so does a navigation with no extra or
// one of another type; the island then opens as on an ordinary visit.
std::optional<IslandArrivalIntent> arrivalIntentOf(const RouteMatch &match)
{
    const auto *intent = match.extraAs<IslandArrivalIntent>();
    if (intent && intent->matchesRoute(match.param(QStringLiteral("islandId")))) {
        return *intent;
    }
    return std::nullopt;
}

// The island's build mode lives while its ready home holds it; voice priority lives for the run.
std::function<IslandHomeModeControllers(const QString &)> modesOf(providers::ProviderContainer *container)
{
    // An empty function, not one returning empty controllers, so a caller can test whether there
    // are modes at all.
    if (!container) {
        return {};
    }
    return [container](const QString &islandId) {
        IslandHomeModeControllers modes;
        // The hold comes before the read below, so the controller handed out is the one being
        // kept. Being shared, it lasts until the last copy of these modes is gone.
        modes.hold = std::make_shared<async::Subscription>(container->keepAlive(buildModeControllerProvider(islandId)));
        modes.buildMode = container->read(buildModeControllerProvider(islandId));
        modes.voicePriority = container->read(voicePriorityModeControllerProvider.handle());
        return modes;
    };
}

// A scene object's panel request as the matching HUD panel.
std::function<void(SceneInteractionPanel, const QString &)>
islandHudPanelOpenerOf(std::function<void(IslandHudPanelKind, const QString &)> open)
{
    // A missing opener must stay missing: wrapping it would give the scene a function that looks
    // callable and throws `std::bad_function_call` on the first panel request.
    if (!open) {
        return {};
    }
    return [open = std::move(open)](SceneInteractionPanel panel, const QString &objectId) {
        open(islandHudPanelKindOf(panel), objectId);
    };
}

// The island's scene commands as they are at the moment a command runs.
IslandSceneMutationCommands sceneCommandsOf(providers::ProviderContainer &container, const QString &islandId)
{
    // Built afresh for each command and not stored by the callers below, so a command works with
    // the controllers the providers give at that moment, not with those from when the scene was
    // made.
    return {islandId, container.read(islandVisualStateControllerProvider(islandId)),
            container.read(voiceRoomsControllerProvider(islandId))};
}

// Entering and leaving voice rooms from the scene. The scene keeps the island's voice rooms (the
// user's entry) alive for as long as it holds these actions; the visual state is read when a
// command needs it.
void bindSceneVoiceRoomCommands(providers::ProviderContainer &container, IslandSceneWidget::Inputs &inputs)
{
    // Copied, because `inputs` is moved into the widget after the binding while the actions go on
    // needing the id.
    const QString islandId = inputs.islandId;
    // One list shared by the three actions below. The subscription ends when the last copy of them
    // is destroyed, so dropping `held` from a capture list shortens the controller's life even
    // though no body mentions it.
    auto held = std::make_shared<std::vector<async::Subscription>>();
    held->push_back(container.keepAlive(voiceRoomsControllerProvider(islandId)));
    // A plain pointer: the container has to outlive the scene that holds these actions.
    providers::ProviderContainer *owner = &container;
    inputs.enterVoiceRoom = [owner, islandId, held](QString roomId, std::optional<QString> password) {
        return sceneCommandsOf(*owner, islandId).enterVoiceRoom(std::move(roomId), std::move(password));
    };
    inputs.leaveVoiceRoom = [owner, islandId, held](QString roomId) {
        return sceneCommandsOf(*owner, islandId).leaveVoiceRoom(std::move(roomId));
    };
    inputs.isCurrentVoiceRoom = [owner, islandId, held](const IslandSceneVoiceRoom &room) {
        // The shared pointer returned by `read` ends with this statement, but the reference to its
        // state is used on the next line. It stays valid because `held` keeps the provider, and so
        // its controller, alive.
        const VoiceRoomsState &state = owner->read(voiceRoomsControllerProvider(islandId))->state();
        return VoiceRoomSceneActionCoordinator::isCurrent(state.participantIdentity(), state.runtimeRoomId, room);
    };
}

// Build mode's writes from the scene: placements and object edits go to the island's visual
// state, a voice room's edits to its voice rooms, each through the island's scene-mutation
// pipeline with the publication source and fence the scene gives it.
void bindSceneBuildCommands(providers::ProviderContainer &container, IslandSceneWidget::Inputs &inputs)
{
    const QString islandId = inputs.islandId;
    providers::ProviderContainer *owner = &container;
    // The visual state and the voice rooms live as long as the scene holds its writes: a write
    // that outlived its controller would answer false though the service applied it, and the
    // scene would not be told to move to the acknowledged version.
    auto held = std::make_shared<std::vector<async::Subscription>>();
    held->push_back(container.keepAlive(islandVisualStateControllerProvider(islandId)));
    held->push_back(container.keepAlive(voiceRoomsControllerProvider(islandId)));
    // `held` is captured for its lifetime alone; each of the five writes carries it, so the two
    // controllers stay while at least one of the writes exists.
    inputs.onPlaceBuilding = [owner, islandId, held](IslandScenePlacementRequest request) {
        return sceneCommandsOf(*owner, islandId).placeBuilding(std::move(request));
    };
    inputs.onPlaceDecoration = [owner, islandId, held](IslandScenePlacementRequest request) {
        return sceneCommandsOf(*owner, islandId).placeDecoration(std::move(request));
    };
    inputs.onPlaceVoiceRoom = [owner, islandId, held](IslandScenePlacementRequest request,
                                                      IslandSceneVoiceRoomConfig config) {
        return sceneCommandsOf(*owner, islandId).placeVoiceRoom(std::move(request), std::move(config));
    };
    // The inspector's object edits go through the scene's build session, which fences them and
    // ends in this same write.
    inputs.onUpdateObject = [owner, islandId, held](IslandSceneObjectUpdate update) {
        return sceneCommandsOf(*owner, islandId).updateObject(std::move(update));
    };
    inputs.buildEdits.updateVoiceRoom = [owner, islandId, held](IslandSceneVoiceRoom room,
                                                                IslandSceneVoiceRoomUpdateConfig config) {
        return sceneCommandsOf(*owner, islandId).updateVoiceRoom(std::move(room), std::move(config));
    };
}

// The build panel's assets: the island's scene asset catalogue, held from the first read for as
// long as the page, so that every opening of the panel shows the same read.
void bindBuildAssets(IslandHomePageDependencies &page, providers::ProviderContainer *container)
{
    if (!container)
        return;
    // The island id and the hold on its catalogue, shared by both functions of the page. One
    // catalogue is held at a time.
    auto held = std::make_shared<std::pair<QString, std::optional<async::Subscription>>>();
    const auto catalogueOf = [container, held](const QString &islandId) {
        // The first ask for "a" takes the hold, a second ask for "a" reuses it, and an ask for "b"
        // lets "a" go before holding "b". The id is stored last, after the hold has been taken,
        // and an empty hold counts as a miss whatever id is stored.
        if (held->first != islandId || !held->second) {
            held->second.reset();
            held->second = container->keepAlive(scenePlaceableAssetsProvider(islandId));
            held->first = islandId;
        }
        return container->read(scenePlaceableAssetsProvider(islandId));
    };
    page.buildAssets = [catalogueOf](const QString &islandId) {
        // The state is read through a reference whose controller is kept by the hold inside
        // `catalogueOf`. The two flags come from one phase, so they are never both true; in a
        // phase other than loading and failed both are false and the assets stand for themselves.
        const ScenePlaceableAssetsState &state = catalogueOf(islandId)->state();
        return IslandHomeReady::BuildAssets{.assets = state.assets,
                                            .loading = state.phase == ScenePlaceableAssetsState::Phase::loading,
                                            .unavailable = state.phase == ScenePlaceableAssetsState::Phase::failed};
    };
    page.watchBuildAssets = [catalogueOf](const QString &islandId, std::function<void()> onChange) {
        // A QObject with no parent that stands for the connection: deleting it disconnects the
        // listener. The returned subscription is its owner, so a caller that drops the
        // subscription at once hears nothing.
        auto *context = new QObject();
        QObject::connect(catalogueOf(islandId).get(), &ScenePlaceableAssets::changed, context,
                         [onChange = std::move(onChange)] { onChange(); });
        return async::Subscription([context] { delete context; });
    };
}

// What the live island keeps alive while its home shows it: the realtime refresh (its channels
// and the snapshot recovery), co-presence and the presence heartbeat.
std::vector<async::Subscription> liveIslandLinks(providers::ProviderContainer &container, const QString &islandId)
{
    std::vector<async::Subscription> links;
    // The listener is empty because the subscription is what counts here: it keeps the realtime
    // controller running, and nothing in this list uses its value.
    links.push_back(container.listen<std::shared_ptr<IslandRealtimeController>>(
        islandRealtimeControllerProvider(islandId), [](std::shared_ptr<IslandRealtimeController> &) {}));
    links.push_back(container.keepAlive(islandSnapshotRecoveryFailureProvider(islandId)));
    links.push_back(container.keepAlive(islandCoPresenceControllerProvider(islandId)));
    links.push_back(container.keepAlive(islandMembersControllerProvider(islandId)));
    links.push_back(container.keepAlive(voiceRoomsControllerProvider(islandId)));
    // Seeded from the snapshot the page read, the island's voice bubbles and activities stay with
    // the ready page instead of loading again each time their panel opens.
    links.push_back(container.keepAlive(voiceBubblesControllerProvider(islandId)));
    links.push_back(container.keepAlive(islandActivitiesControllerProvider(islandId)));
    return links;
}

// The island's own colours for the map, from the environment of the scene world it shows.
std::optional<SceneVisualPalette> islandMapEntryPaletteOf(providers::ProviderContainer &container, const QString &islandId)
{
    const auto scene = container.read(islandSceneControllerProvider(islandId));
    const SceneBundlePtr &bundle = scene->state().bundle;
    // No colours unless the bundle is loaded, belongs to the asked island and has a scene world.
    // The id check matters while the controller still shows another bundle: the map would
    // otherwise open in the colours of a different island.
    if (!bundle || bundle->island.id != islandId || !bundle->sceneWorld) {
        return std::nullopt;
    }
    const SceneWorldJsonPtr renderer = bundle->sceneWorld->toRendererJson();
    // Without a renderer the iterator is a default one, which must not be compared with `end()`.
    // The next line tests `renderer` first for that reason, so keep the order of its conditions.
    const auto environment = renderer ? renderer->find("environment") : Json::const_iterator();
    return renderer && environment != renderer->end() ? islandMapEntryPalette(*environment) : std::nullopt;
}

// Gives the island's render surface up and replaces the island route with the map, while the
// island is still the one shown on the page of `scene` to the user it was built for.
std::function<QCoro::Task<bool>(IslandMapEntryIntent, std::function<bool()>)>
mapDepartureOf(providers::ProviderContainer *container, QPointer<VantrelRouter> router, QPointer<QWidget> scene)
{
    return [container, router, scene](IslandMapEntryIntent intent, std::function<bool()> isCurrent) {
        // Session, travel and surface are read when a departure starts, not when the overlay is
        // made.
        const auto session = container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        const auto signedIn = [](const SessionController &s) { return s.state().signedInUserId(); };
        const QString island = AppRoutes::island(intent.sourceIslandId);
        // The user at the start of the departure, fixed here so that `stillShown` can compare it
        // with whoever is signed in later.
        const std::optional<QString> user = signedIn(*session);
        IslandMapDepartureSteps steps{
            .travel = container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider),
            .surface = container->read<std::shared_ptr<IslandRenderSurfaceCoordinator>>(
                islandRenderSurfaceCoordinatorProvider),
            .palette = [container](const QString &islandId) { return islandMapEntryPaletteOf(*container, islandId); },
            .stillShown =
                [router, scene, island, user, weak = std::weak_ptr<SessionController>(session), signedIn] {
                    // The departure holds the session weakly and asks again each time. Started by
                    // "u1", it is no longer valid once "u2" is signed in, nor once the route or
                    // the scene has gone. The separate test of `user` matters: without it a
                    // departure begun with nobody signed in would pass, since nullopt equals
                    // nullopt.
                    const auto now = weak.lock();
                    return router && scene && router->matchedLocation() == island && user && now
                           && signedIn(*now) == user;
                },
            .replaceWithMap = [router](const IslandMapEntryIntent &entry) {
                router->go(QString::fromLatin1(AppRoutes::islandMap), entry);
            }};
        return departToIslandMap(std::move(steps), std::move(intent), std::move(isCurrent));
    };
}

// A permit to leave the shown island for the map, asked for on behalf of its scene.
std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>()>
mapPermitOf(providers::ProviderContainer &container, QPointer<VantrelRouter> router, QWidget *scene)
{
    // The authorizer is read once, here, while the location is looked up at each request. The
    // scene is held by a QPointer, so a request made after its destruction passes null instead of
    // a dangling pointer.
    return [authorize = container.read<IslandMapDepartureAuthorizer>(islandMapDepartureAuthorizerProvider), router,
            context = QPointer<QObject>(scene)]() {
        // With the router gone there is no location, and the word "unbound" is passed in its
        // place, so the authorizer still gets a string.
        return authorize(context, router ? router->matchedLocation() : QStringLiteral("unbound"));
    };
}

// The permit, and once it is granted and current the home's preparation for leaving: the open
// panel closes and the placement is dropped.
std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>()>
approvedMapPermitOf(std::function<QCoro::Task<std::optional<IslandMapDepartureAuthorization>>()> permit,
                    std::function<void()> approved)
{
    // The lambda is itself a coroutine, and its captures live in the function object, not in the
    // coroutine's frame. Whoever calls it must keep the function alive until the task has
    // finished, because `approved` is used after the wait.
    return [permit = std::move(permit),
            approved = std::move(approved)]() -> QCoro::Task<std::optional<IslandMapDepartureAuthorization>> {
        std::optional<IslandMapDepartureAuthorization> granted = co_await permit();
        // A permit without an `isCurrent` check counts as current. One that has gone stale during
        // the wait is still returned to the caller, but the home is left as it is: its panel stays
        // open and its placement is kept. A refused permit takes the same path with nullopt.
        if (granted && (!granted->isCurrent || granted->isCurrent()) && approved) {
            approved();
        }
        co_return granted;
    };
}

using DepartureSlot = std::shared_ptr<QPointer<IslandMapDepartureOverlay>>;

// Makes the function that builds the scene widget of an island. The host gets its live controllers
// first, then the recipe for the scene itself, and with a router the departure overlay on top.
// Without a container the function is empty; without a router the scene has no overlay and the
// departure slot is left untouched.
IslandHomeReady::SceneFactory sceneFactoryOf(providers::ProviderContainer *container, std::optional<QString> userId,
                                             QPointer<VantrelRouter> router = {}, DepartureSlot departure = {})
{
    if (!container) {
        return {};
    }
    return [container, userId, router, departure](const QString &islandId, IslandHomeReady::SceneCallbacks callbacks,
                                                  QWidget *parent) -> QWidget * {
        IslandSceneHost::Dependencies host;
        // Taken before the reads below, so that the co-presence, members and voice room
        // controllers read next are already kept alive. The links go to the host with them, and so
        // last as long as it needs them.
        host.links = liveIslandLinks(*container, islandId);
        host.coPresence = container->read(islandCoPresenceControllerProvider(islandId));
        host.members = container->read(islandMembersControllerProvider(islandId));
        host.voiceRooms = container->read(voiceRoomsControllerProvider(islandId));
        host.health = container->read(islandRuntimeHealthControllerProvider.handle());
        // The host gets a bare pointer, so the clock has to outlive it; nothing stored here holds
        // the clock.
        host.scheduler = container->read(islandSceneClockProvider.handle()).get();
        host.ownUserId = userId;
        // The voice runtime is held weakly, so a scene on screen does not prolong it. A listener
        // added after the runtime has gone gets an empty subscription, and it is simply not
        // called.
        host.audioLevels = [weak = std::weak_ptr<VoiceRuntime>(container->read(voiceRuntimeProvider.handle()))](
                               std::function<void(const VoiceRuntimeAudioLevels &)> listener) -> async::Subscription {
            const auto runtime = weak.lock();
            return runtime ? runtime->onAudioLevels(std::move(listener)) : async::Subscription{};
        };
        // Copied out here because `callbacks` is moved into the scene recipe below; read after
        // that move, these three could be empty, and the overlay would lose its gesture check, its
        // freeze and its approval step.
        const std::function<bool()> departureAllowed = callbacks.departureGesturesAllowed;
        const std::function<void(bool)> departureFreeze = callbacks.onDepartureSuspendsScene;
        const std::function<void()> departureApproved = callbacks.onMapDepartureApproved;
        // The callbacks are copied out of this closure rather than moved, so calling it again
        // builds a further scene with the same callbacks.
        host.scene = [container, islandId, userId, callbacks = std::move(callbacks)](
                         std::shared_ptr<IslandSceneLiveInputs> live, QWidget *sceneParent) -> QWidget * {
            IslandSceneWidget::Inputs inputs{.islandId = islandId,
                                             .buildMode = false,
                                             .onSceneUnavailable = callbacks.onSceneUnavailable,
                                             .onInitialSceneLoaded = callbacks.onInitialSceneLoaded,
                                             .currentUserId = userId,
                                             .onOpenInteractionPanel = islandHudPanelOpenerOf(callbacks.onOpenPanel),
                                             .worldEditing = callbacks.worldEditingAllowed,
                                             .worldEditingEntry = callbacks.worldEditingEntry,
                                             .authoring = callbacks.authoringAllowed,
                                             .authoringEntry = callbacks.authoringEntry,
                                             .onSceneWorldPreviewActiveChanged =
                                                 callbacks.onSceneWorldPreviewActiveChanged};
            // The live inputs may be null. The dismissal is set on them now because they are moved
            // into the widget's dependencies a few lines down.
            if (live) {
                live->touchDismissal = callbacks.touchDismissal;
            }
            inputs.onPublicationNotice = callbacks.onPublicationNotice;
            // Both bindings write into `inputs` and take the island id from it, so they have to
            // run after it is filled and before it is moved into the widget.
            bindSceneVoiceRoomCommands(*container, inputs);
            bindSceneBuildCommands(*container, inputs);
            // Made in a statement of its own, since it reads `inputs`. Folded into the constructor
            // call below, it could run after `inputs` had been moved away, as the order in which
            // arguments are evaluated is not fixed.
            auto dependencies = islandSceneWidgetDependencies(*container, inputs, {}, std::move(live));
            return new IslandSceneWidget(std::move(inputs), std::move(dependencies), sceneParent);
        };
        auto *sceneHost = new IslandSceneHost(std::move(host), parent);
        // The heartbeat of the shown island, with the host.
        new PresenceHeartbeatBinding(*container, islandId, std::chrono::seconds(30), {}, sceneHost);
        // Leaving for the map ends in a navigation, so without a router the overlay is not made at
        // all.
        if (router) {
            // Captured by `loadMap` as a shared pointer, so the map controller lives as long as
            // the overlay can still ask it to get ready.
            auto map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
            auto *overlay = new IslandMapDepartureOverlay(
                {.islandId = islandId,
                 .live = sceneHost->liveInputs(),
                 .scheduler = container->read(async::schedulerProvider.handle()).get(),
                 .loadMap = [map]() { return map->ensureReady(); },
                 .navigateToMap = mapDepartureOf(container, router, sceneHost),
                 .metrics = [](QSizeF size) {
                     const IslandSceneMetrics metrics = islandSceneMetricsForSize(size);
                     return std::pair<QPointF, double>(metrics.center, metrics.width);
                 },
                 .approveMapPreparation = approvedMapPermitOf(mapPermitOf(*container, router, sceneHost),
                                                              departureApproved),
                 .building = [container, islandId] {
                     // Looked up at each question, so the overlay sees build mode as it is now and
                     // not as it was when the scene was built.
                     return container->read(buildModeControllerProvider(islandId))->state().enabled;
                 },
                 // Not while building, with a side panel open or an asset waiting to be placed.
                 .gesturesEnabled =
                     [container, islandId, departureAllowed] {
                         // Build mode is asked first and alone is enough to refuse. With it off, a
                         // missing callback allows the gesture and a present one decides: off with
                         // no callback gives true, off with a callback answering false gives
                         // false.
                         return !container->read(buildModeControllerProvider(islandId))->state().enabled
                                && (!departureAllowed || departureAllowed());
                     },
                 .onSceneFrameFreezeChanged = departureFreeze,
                 .promptBottomInset =
                     [ready = QPointer<IslandHomeReady>(qobject_cast<IslandHomeReady *>(parent))] {
                         // The inset follows the ready home while there is one. If the parent is
                         // not an `IslandHomeReady`, or has been destroyed since, the QPointer is
                         // null and the prompt keeps 16.
                         return ready ? ready->sceneBottomInset() : 16.0;
                     }},
                sceneHost);
            // A panel opened, an asset chosen or build mode: a transition under way stops.
            if (auto *ready = qobject_cast<IslandHomeReady *>(parent)) {
                // `gesturesEnabled` above is merely a question the overlay may ask; this signal
                // tells it that the answer may have changed. Qt drops the connection when either
                // of the two objects is destroyed.
                QObject::connect(ready, &IslandHomeReady::departureGesturesChanged, overlay,
                                 &IslandMapDepartureOverlay::gesturesChanged);
            }
            // The newest overlay takes the slot, so after the scene is built again the page's
            // actions reach the new one. The slot holds a QPointer, which turns null by itself
            // when the overlay is destroyed with its host.
            if (departure) {
                *departure = overlay;
            }
        }
        return sceneHost;
    };
}

// Gathers what the page needs, in an order later steps rely on: the user before the scene load and
// the scene factory, the state controller before the role lookup, and the role lookup before the
// panels. Without a container the navigation callbacks and a state controller are still made,
// while the parts that come from providers stay empty.
IslandHomePageDependencies pageDependencies(const RoutePageContext &context, const IslandHomeRouteDependencies &d,
                                            const QString &islandId)
{
    // The callbacks below may run long after this build. They hold the router through this
    // QPointer, so a click that comes after its destruction does nothing.
    QPointer<VantrelRouter> router(&context.router);
    // The path is kept as a bare `const char *` and converted at the click, so pass it route
    // constants, not text from a temporary string.
    auto go = [router](const char *path) {
        return [router, path] {
            if (router) {
                router->go(QString::fromLatin1(path));
            }
        };
    };
    // The settings dialog over the island: from the account menu and from the my-islands panel.
    const std::function<void(const QString &, QWidget *)> openSettings = [container = d.container,
                                                                          router](const QString &id, QWidget *over) {
        // The dialog needs the container. Without one the account page is opened instead, if there
        // is still a router, and both the island id and the widget are ignored. `over` may be
        // null: the account menu passes none.
        if (container) {
            showIslandSettings(*container, router, over, id, VantrelSettingsSection::account);
        } else if (router) {
            router->go(QString::fromLatin1(AppRoutes::accountProfile));
        }
    };
    IslandHomePageDependencies page;
    // `openMap` and `leaveIsland` start empty and are always filled further down. `openOps` is
    // filled just for a user with access and otherwise stays empty.
    page.actions = {.signOut = d.signOut,
                    .openDiagnostics = go(AppRoutes::diagnostics),
                    .openSettings = [openSettings, islandId] { openSettings(islandId, nullptr); },
                    .openOps = {},
                    .openMap = {},
                    .leaveIsland = {}};
    // Stays null without a container. The code below passes it on as it is or locks it weakly, so
    // null has to be a permitted value there.
    std::shared_ptr<SessionController> session;
    if (d.container) {
        session = d.container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        // Read once, while the page is built. The user id, the avatar and the ops entry are copies
        // from this moment and do not follow later changes of the session.
        const SessionState &state = session->state();
        if (state.currentUser) {
            page.userId = state.currentUser->id;
            page.avatarMediaId = state.currentUser->avatarMediaId;
            if (state.currentUser->ops.canAccess) {
                page.actions.openOps = go(AppRoutes::ops);
            }
        }
    }
    // Back to the entry: the page before, else "/". "/" leads to the user's default island, so
    // from that island the entry is the archipelago map, where the user's other islands are.
    page.actions.leaveIsland = [router, weakSession = std::weak_ptr<SessionController>(session), islandId] {
        if (!router) {
            return;
        }
        // The history wins over the two fallbacks: while there is a page to go back to, the user's
        // default island plays no part.
        if (router->canPop()) {
            router->pop();
            return;
        }
        // The default island is looked up at the click. With "a" as the default, leaving "a" goes
        // to the map and leaving "b" goes to "/". With no session, no user or no default island,
        // `landing` is false and "/" is used.
        const auto current = weakSession.lock();
        const bool landing = current && current->state().currentUser && current->state().currentUser->defaultIsland
                             && current->state().currentUser->defaultIsland->id == islandId;
        router->go(landing ? QString::fromLatin1(AppRoutes::islandMap) : QStringLiteral("/"));
    };
    if (d.container) {
        const auto myIslands = d.container->read(myIslandsControllerProvider.handle());
        // Weak, so that these recovery callbacks do not keep the list alive on their own. The
        // page's state controller receives both the list and a keep-alive link to it further down.
        const std::weak_ptr<MyIslandsController> weakIslands = myIslands;
        page.recoveryExits.islands = [weakIslands](const QString &shownIslandId) {
            QList<IslandHomeRecoveryPanel::Destination> islands;
            if (const auto controller = weakIslands.lock()) {
                for (const IslandMembershipSummary &item : controller->state().islands) {
                    // Three conditions: the island is not the one that failed, the membership is
                    // active, and the id may stand in a path. Of the shown island "a", an active
                    // "b" and an inactive "c", the list is just "b", which leads to one button on
                    // the recovery card.
                    if (item.island.id != shownIslandId && item.membership.status == u"ACTIVE"
                        && AppRoutes::isSafeId(item.island.id)) {
                        islands.append({item.island.id, item.island.name});
                    }
                }
            }
            return islands;
        };
        page.recoveryExits.watchIslands = [weakIslands](std::function<void()> onChange) {
            // With the list gone there is nothing to watch, and the caller gets an empty
            // subscription. Otherwise a stale list is asked to refresh first, so a card opened on
            // old data can gain islands through the change signal.
            const auto controller = weakIslands.lock();
            if (!controller) {
                return async::Subscription{};
            }
            (void)controller->refreshIfStale();
            auto *context = new QObject;
            QObject::connect(controller.get(), &MyIslandsController::changed, context, std::move(onChange));
            return async::Subscription([context] { delete context; });
        };
        page.recoveryExits.openIsland = [router](const QString &id) {
            // Checked again although the list above has filtered its ids, because this function
            // takes whatever id it is given and puts it into a path.
            if (router && AppRoutes::isSafeId(id)) {
                router->go(AppRoutes::island(id));
            }
        };
    }
    // A forbidden island, or a role that may no longer author, drops the unfinished authoring
    // workspace (its guard is the frame's).
    QPointer<VantrelRouter> frameOwner(&context.router);
    // A plain pointer, which cannot tell whether its frame still exists. The QPointer to the
    // router is tested in its stead, and that is sound as long as the frame lives no shorter than
    // the router.
    RouteFrame *frame = &context.frame;
    const auto revokeAuthoring = [frameOwner, frame] {
        if (frameOwner) {
            frame->invalidateAuthoring(/*clearWorkspace=*/true);
        }
    };
    page.onAuthoringRevoked = revokeAuthoring;
    // The island's scene is watched from the route's start, so that its bundle loads while the
    // snapshot is read instead of after it.
    if (d.container && page.userId) {
        // Needs a signed-in user; for a visitor nothing is loaded ahead. The subscription is
        // shared because the dependencies are copied when the page is built behind the travel
        // gate, and each copy has to keep the same load going.
        page.sceneLoad = std::make_shared<async::Subscription>(d.container->listen<std::shared_ptr<IslandSceneController>>(
            islandSceneControllerProvider(islandId), [](std::shared_ptr<IslandSceneController> &) {}));
    }
    // One object, given both to the page and to the snapshot reader below, so what the reader
    // publishes belongs to the publication the page holds. It is null without a container.
    std::shared_ptr<IslandHomeSnapshotPublication> publication =
        d.container ? std::make_shared<IslandHomeSnapshotPublication>(*d.container, islandId) : nullptr;
    page.snapshotPublication = publication;
    // Without a container the controller still exists, but with a null session, a null list, no
    // snapshot reader and an empty link. The functions made below hold it weakly, while
    // `page.state` is the owning pointer.
    page.state = std::make_shared<IslandHomeStateController>(
        islandId,
        IslandHomeStateController::Dependencies{
            .session = session,
            // The one island list of the signed-in user, shared with the my-islands panel and
            // patched by the onboarding and share-link writes.
            .myIslands = d.container ? d.container->read(myIslandsControllerProvider.handle())
                                     : std::shared_ptr<MyIslandsController>{},
            .loadMemberships = {},
            .loadSnapshot = d.container ? islandHomeSnapshotReader(*d.container, publication)
                                        : std::function<QCoro::Task<MyIslandMembership>(QString)>{},
            .onForbidden = revokeAuthoring,
            .myIslandsLink = d.container ? d.container->keepAlive(myIslandsControllerProvider.handle())
                                         : async::Subscription{}});
    // The membership projection of the island, watched while the page lives, once it knows the
    // viewer's membership (it follows role changes); before that the snapshot that admitted the
    // viewer, on every path to the island.
    // Made on the first ask, which comes once the snapshot was read and published: the members
    // controller it watches then starts from the snapshot instead of reading again.
    auto projectionLink = std::make_shared<std::optional<async::Subscription>>();
    if (d.container) {
        page.avatars = d.container->read<std::shared_ptr<AvatarImageController>>(avatarImageControllerProvider);
        providers::ProviderContainer *container = d.container;
        page.bindConnectionNotice = [container, islandId](IslandHomeHud *hud) {
            return bindIslandConnectionNotice(*container, islandId, hud);
        };
        page.watchRole = [container, islandId](std::function<void(std::optional<QString>)> onRole) {
            return async::Subscription(container->listen<IslandMembershipProjection>(
                islandMembershipProjectionProvider(islandId),
                [onRole = std::move(onRole)](IslandMembershipProjection &projection) {
                    // A projection whose role is not known yet is not reported. Passing nullopt on
                    // would tell the page that the viewer has no role, when the role has merely
                    // not been read.
                    if (projection.role) {
                        onRole(projection.role);
                    }
                }));
        };
    }
    // Looks for the viewer's role in two places: first the membership projection, then the role
    // the state controller got on admission. It gives nullopt when neither has one, or when the
    // controller is already gone.
    page.roleOf = [container = d.container, projectionLink,
                   controller = std::weak_ptr<IslandHomeStateController>(page.state)](const QString &id) -> std::optional<QString> {
        if (container) {
            // The link is made once, for the id of the first ask, and then lasts as long as the
            // copies of this function. Calling the function earlier than the page does would start
            // the members controller before there is a snapshot to seed it.
            if (!*projectionLink) {
                *projectionLink = container->listen<IslandMembershipProjection>(
                    islandMembershipProjectionProvider(id), [](IslandMembershipProjection &) {});
            }
            // Reads the projection without creating it, so it may be null. A projection that
            // exists but has no role counts the same as none: the lookup goes on to the controller
            // below.
            if (auto *projection = container->readIfExists(islandMembershipProjectionProvider(id)); projection && projection->role) {
                return projection->role;
            }
        }
        const auto held = controller.lock();
        return held ? held->roleOnIsland() : std::nullopt;
    };
    if (d.container) {
        page.workspace = islandHomeWorkspaceOf(*d.container, session, islandId);
    }
    // The meeting point between the scene and the page's actions, needed because the overlay does
    // not exist yet: `sceneFactoryOf` fills it whenever it builds a scene. Until then, and after
    // that scene is destroyed, opening the map and resetting the view do nothing.
    auto departure = std::make_shared<QPointer<IslandMapDepartureOverlay>>();
    page.scene = sceneFactoryOf(d.container, page.userId, router, departure);
    page.actions.openMap = [departure] {
        if (*departure) {
            // The action is an ordinary callback that cannot wait, so the departure task is
            // started on its own and its result is not read here.
            async::spawn((*departure)->startFromButton());
        }
    };
    // "回到全岛" also brings the departure's own zoom and pan back, so the next gesture starts there.
    page.actions.resetView = [departure] {
        if (*departure) {
            (*departure)->resetView();
        }
    };
    page.modes = modesOf(d.container);
    if (d.container) {
        // From the location shown when the action is asked for, to its pseudo-destination.
        page.localAction = [run = d.container->read<IslandHomeLocalAction>(islandHomeLocalActionProvider),
                            router](QPointer<QWidget> context, QString name, std::function<QCoro::Task<void>()> action) {
            // `data()` is null when the widget has been destroyed in the meantime, so the action
            // receives an empty context and not a stale one.
            return run(QPointer<QObject>(context.data()), router ? router->matchedLocation() : QStringLiteral("unbound"),
                       std::move(name), std::move(action));
        };
    }
    bindBuildAssets(page, d.container);
    // Each member of the composition may be empty, and without a container they all are. The tests
    // below leave the matching part of the page unset then, so the page sees a missing feature and
    // not a function that fails.
    const IslandHomePanelComposition composition =
        d.container ? d.container->read<IslandHomePanelComposition>(islandHomePanelCompositionProvider)
                    : IslandHomePanelComposition{};
    if (composition.ownIslandPrompt) {
        page.ownIslandPrompt = composition.ownIslandPrompt(router);
    }
    if (d.container) {
        page.screening = [container = d.container](const QString &islandId, std::function<void(bool)> onVisible,
                                                   std::function<void(bool)> onFullscreen, QWidget *parent) {
            return islandScreeningOverlay(*container, islandId, std::move(onVisible), std::move(onFullscreen), parent);
        };
    }
    if (composition.contentRooms) {
        // Codes from content rooms go to the join route, whereas share codes opened from a panel
        // go to the join preview further down. The two callbacks look alike but are not
        // interchangeable.
        page.contentRooms = composition.contentRooms([router](const QString &code) {
            if (router) {
                router->go(AppRoutes::join(code));
            }
        });
    }
    // The panels this client has; the creation and build panels are the home's own.
    page.hasPanel = [](IslandHudPanelKind kind) {
        // A new panel kind counts as absent until it is listed here, and because of the default
        // branch the compiler does not warn about the omission.
        switch (kind) {
        case IslandHudPanelKind::status:
        case IslandHudPanelKind::members:
        case IslandHudPanelKind::activity:
        case IslandHudPanelKind::buildProposals:
        case IslandHudPanelKind::sharing:
        case IslandHudPanelKind::myIslands:
        case IslandHudPanelKind::voiceRooms:
        case IslandHudPanelKind::creation:
        case IslandHudPanelKind::build:
        case IslandHudPanelKind::textChat:
        case IslandHudPanelKind::musicRoom:
        case IslandHudPanelKind::voiceBubbles:
        case IslandHudPanelKind::sceneVersions:
        case IslandHudPanelKind::aiStylist:
            return true;
        default:
            return false;
        }
    };
    // Everything but the panels is set by now. A dependency added below this return would be
    // missing from a page without composed panels.
    if (!composition.panels) {
        return page;
    }
    // The panels get the same role lookup as the page, so both share one projection link and agree
    // on what the viewer may do.
    page.panels = composition.panels(
        page.roleOf,
        {.openShareCode =
             [router](const QString &code) {
                 if (router) {
                     router->go(AppRoutes::previewJoin(code));
                 }
             },
         .openIsland =
             [router](const QString &id) {
                 if (router && AppRoutes::isSafeId(id)) {
                     router->go(AppRoutes::island(id));
                 }
             },
         .openSettings = openSettings,
         .router = router},
        [state = std::weak_ptr<IslandHomeStateController>(page.state)](const QString &id) {
            // The summary the home has loaded is preferred. Before it arrives, or once the
            // controller is gone, the panel gets a summary carrying just the id, so it has
            // something to ask with and needs no case for a missing island. The given id is used
            // in that fallback alone.
            const auto held = state.lock();
            const std::optional<IslandSummary> island = held ? held->state().island : std::nullopt;
            if (island) {
                return *island;
            }
            IslandSummary bare;
            bare.id = id;
            return bare;
        });
    return page;
}

// What the destination gate of a travel waits for: the island page ready for the island (or
// settled on a terminal page) and the island's scene ready with its bundle; and the departure
// guard's permit for going back to the map from the ready home.
IslandTravelDestinationGate::Destination arrivalDestinationOf(providers::ProviderContainer *container,
                                                              QPointer<VantrelRouter> router, const QString &islandId,
                                                              const std::shared_ptr<IslandHomeStateController> &state)
{
    // Answers for the gate from the same state controller that the page behind it uses, so both
    // see one status. Without a container the page part still works, but there is no scene to wait
    // for and no permit to ask for.
    IslandTravelDestinationGate::Destination destination;
    std::weak_ptr<IslandHomeStateController> weak = state;
    destination.page = [weak]() -> IslandArrivalPage {
        const auto held = weak.lock();
        if (!held) {
            // A controller that has gone reports the same as one that is loading, and not a
            // terminal page.
            return {};
        }
        const IslandHomeState &shown = held->state();
        switch (shown.status) {
        case IslandHomeStatus::loading: return {};
        case IslandHomeStatus::ready:
            // The island id goes along, so that being ready can be tied to a particular island. It
            // is nullopt when the state says ready but carries no island.
            return {.status = IslandArrivalPage::Status::ready,
                    .islandId = shown.island ? std::optional(shown.island->id) : std::nullopt};
        // Whatever is neither loading nor ready ends the wait, including a status added later: a
        // new intermediate status needs a case of its own above, or the gate would take it for a
        // final page.
        default: return {.status = IslandArrivalPage::Status::terminal};
        }
    };
    // The change signal carries no state here; the listener is expected to ask `page` again. A
    // controller that has already gone yields an empty subscription.
    destination.watchPage = [weak](std::function<void()> onChange) {
        const auto held = weak.lock();
        if (!held) {
            return async::Subscription{};
        }
        auto *context = new QObject();
        QObject::connect(held.get(), &IslandHomeStateController::changed, context,
                         [onChange = std::move(onChange)] { onChange(); });
        return async::Subscription([context] { delete context; });
    };
    if (container) {
        // The gate holds the scene controller itself, from before the read on the next line, so
        // the controller it waits for does not depend on whether the page behind it has built its
        // scene.
        destination.hold = container->keepAlive(islandSceneControllerProvider(islandId));
        destination.scene = container->read(islandSceneControllerProvider(islandId));
        destination.requestMapDeparture = [container, router](QWidget *asking) {
            // The permit function is made for the widget that is asking and called at once, so the
            // location it passes is the one shown at this moment.
            return mapPermitOf(*container, router, asking)();
        };
    }
    return destination;
}

// Makes the widget of the route in one of two forms. A matching travel intent gives a gate that
// builds the page itself and hears from it; otherwise the page stands alone and reports to the
// frame.
QWidget *islandContent(const RoutePageContext &context, const IslandHomeRouteDependencies &dependencies)
{
    const QString islandId = context.match.param(QStringLiteral("islandId"));
    // First of all, because the rest works on the frame as it stands for this island: the
    // authoring guard captured in `pageDependencies` and the entry reports bound at the end.
    context.frame.enterIsland(islandId);
    IslandHomePageDependencies page = pageDependencies(context, dependencies, islandId);
    if (const std::optional<IslandArrivalIntent> intent = arrivalIntentOf(context.match)) {
        // Stays null without a container, and the gate is then made without a travel controller.
        std::shared_ptr<IslandTravelController> travel;
        if (dependencies.container) {
            travel = dependencies.container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
        }
        QPointer<VantrelRouter> router(&context.router);
        return new IslandTravelDestinationGate(
            *intent, std::move(travel),
            [islandId, intent, page](IslandTravelDestinationGate::Callbacks callbacks) {
                // `page` is copied, not moved: this function may run more than once, and the
                // destination below still needs `page.state`. The copies share the state
                // controller through its pointer, so the gate watches the very controller the page
                // shows.
                return new IslandHomePage(islandId, intent, std::move(callbacks.sceneLoaded),
                                          std::move(callbacks.terminal), page);
            },
            [router](const IslandMapEntryIntent &entry) {
                if (router) {
                    router->go(QString::fromLatin1(AppRoutes::islandMap), entry);
                }
            },
            arrivalDestinationOf(dependencies.container, router, islandId, page.state));
    }
    // Bound while the page is built, so a report carries the journey the page was built for.
    RouteFrame::IslandEntryReports reports = context.frame.bindIslandEntry(context.viewport, islandId);
    // The reports take the places that the gate's callbacks fill in the other branch: the first
    // for a shown scene, the second for an island that cannot be shown. This is the last use of
    // `page`, so it can be moved.
    return new IslandHomePage(islandId, std::nullopt, std::move(reports.firstFrame), std::move(reports.unavailable),
                              std::move(page));
}

} // namespace

// Uses the same test as `islandContent`, so the motion and the gate agree: no transition when the
// gate is built, a fade otherwise. An intent for another island therefore fades and gets the plain
// page.
VantrelRouteMotion islandRouteMotion(const RouteMatch &match)
{
    return arrivalIntentOf(match) ? VantrelRouteMotion::none : VantrelRouteMotion::fade;
}

QList<RouteDefinition> islandHomeRoutes(IslandHomeRouteDependencies dependencies)
{
    // The parameter name in the pattern is the one `arrivalIntentOf` and `islandContent` look up;
    // rename it in all three places together.
    return {RouteDefinition{
        .pattern = QStringLiteral("/islands/:islandId"),
        .build = [dependencies = std::move(dependencies)](const RoutePageContext &context) {
            return islandContent(context, dependencies);
        },
        .motion = islandRouteMotion,
        .onExit = [](const RouteMatch &leaving, const RouteMatch &, RouteFrame &frame) -> QCoro::Task<bool> {
            // The answer rests on the route being left and on the frame; the destination is not
            // looked at.
            return frame.leaveIsland(leaving);
        },
        .clearsPendingDestination = true}};
}

// Supplies the route list with its real dependencies: the container itself, and a sign-out that
// goes through the auth flow.
const providers::Provider<QList<RouteDefinition>> islandHomeRoutesProvider{
    [](providers::Ref &ref) {
        // The routes keep this reference and its address, so they must not be used after the
        // container is gone.
        providers::ProviderContainer &container = ref.container();
        // The auth flow is read when the user asks to sign out, never before.
        return islandHomeRoutes({.signOut = [&container]() -> QCoro::Task<bool> {
                                     // Held in a local shared pointer, so the flow stays alive
                                     // while its logout is awaited, even if the provider lets go
                                     // of it meanwhile.
                                     const auto flow =
                                         container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
                                     const AuthOperationResult result = co_await flow->logout();
                                     // Just the success flag reaches the page; other details of
                                     // the result end here.
                                     co_return result.success;
                                 },
                                 .container = &container});
    },
    {.name = "islandHomeRoutes"}};
