/*
 * Builds the set of objects and callbacks through which the ready home reaches the container. The
 * scheduler and the building thumbnails are read once, at the call; the other entries look up
 * their provider or session when they are invoked, so they follow later replacements. These
 * callbacks keep the container as a bare pointer, so it must outlive the workspace.
 */
#include "features/island_home/presentation/island_home_workspace_dependencies.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/preferences/local_ui_preferences_provider.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/scene_world/assets/scene_building_thumbnails_provider.h"
#include "features/session/controllers/session_controller.h"

IslandHomeReady::Workspace islandHomeWorkspaceOf(providers::ProviderContainer &container,
                                                 std::shared_ptr<SessionController> session, const QString &islandId)
{
    providers::ProviderContainer *owner = &container;
    // Held weakly so that the workspace does not keep the session controller alive; once that is
    // gone, the user reads as nullopt, just as when signed out.
    std::weak_ptr<SessionController> weakSession = session;
    return IslandHomeReady::Workspace{
        .scheduler = container.read(async::schedulerProvider.handle()),
        .preferences =
            [owner]() -> std::shared_ptr<LocalUiPreferences> {
                return owner->read<std::shared_ptr<LocalUiPreferences>>(localUiPreferencesProvider);
            },
        .currentUserId =
            [weakSession]() -> std::optional<QString> {
                // The local shared pointer keeps the controller alive through both reads of its
                // state.
                const auto held = weakSession.lock();
                if (!held || !held->state().currentUser) {
                    return std::nullopt;
                }
                return held->state().currentUser->id;
            },
        .refreshGrowthIfStale =
            [owner, islandId] {
                // A null controller is skipped and the result of the refresh dropped, so the
                // caller learns nothing about its outcome.
                const auto growth = owner->read(islandGrowthControllerProvider(islandId));
                if (growth) {
                    (void)growth->refreshIfStale();
                }
            },
        .prepareVoiceEntry =
            [owner] {
                // Never fails; the result is the route being warm when a room is entered.
                (void)owner->read<std::shared_ptr<VantrelApiClient>>(apiClientProvider)->prepareNativeVoiceEntry();
            },
        // Read when the build panel opens; the scene view keeps the controller alive meanwhile.
        .sceneBundle = [owner, islandId]() -> std::shared_ptr<const SceneBundle> {
            const auto controller = owner->read(islandSceneControllerProvider(islandId));
            // Null when there is no controller. The shared pointer keeps the bundle alive for its
            // reader even if the controller moves on to another.
            return controller ? controller->state().bundle : nullptr;
        },
        .watchSceneBundle = [owner, islandId](std::function<void()> onChange) -> async::Subscription {
            // onChange gets no bundle, so the listener has to call sceneBundle again for the
            // current one. The caller owns the returned subscription.
            return owner->listen<std::shared_ptr<IslandSceneController>>(
                islandSceneControllerProvider(islandId),
                [onChange = std::move(onChange)](std::shared_ptr<IslandSceneController> &) { onChange(); });
        },
        .buildingThumbnails = container.read(sceneBuildingThumbnailsProvider.handle())};
}
