/*
 * Gathers what the root shows into one value inside a single provider function. What is watched or
 * selected (phase and banner wish, router, session epoch) causes a rebuild when it changes, while
 * what is read is just picked up at build time. The two travel actions are closures made here,
 * which look up their targets again when they run. They hold those targets weakly, so a copied
 * action does not prolong the life of a replaced router.
 */
#include "app/bootstrap/vantrel_app_model.h"

#include "app/bootstrap/island_travel_actions.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"
#include "features/default_island/presentation/default_island_routes.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/session_controller_provider.h"

namespace {

// Compared by value: two update notifications that differ only in progress give equal selections,
// so the model is not rebuilt for them.
struct UpdateSelection {
    ClientUpdatePhase phase;
    bool bannerWanted;
    friend bool operator==(const UpdateSelection &, const UpdateSelection &) = default;
};

} // namespace

const providers::Provider<VantrelAppModel> vantrelAppModelProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        const UpdateSelection selection = ref.select<std::shared_ptr<ClientUpdateController>>(
            clientUpdateControllerProvider, [](const std::shared_ptr<ClientUpdateController> &controller) {
                return UpdateSelection{controller->state().phase, controller->state().bannerWanted()};
            });
        VantrelAppModel model;
        model.phase = selection.phase;
        model.bannerWanted = selection.bannerWanted;
        // Read, not watched: the selection above already brings the rebuilds that matter, and a
        // watch here could add one for notifications it filters out.
        model.update = ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
        // In phase checking this is false and neither store below is watched. A move to allowed
        // changes the selection, the function runs again, and both are then watched.
        model.keepsTextChatCache =
            selection.phase == ClientUpdatePhase::allowed || selection.phase == ClientUpdatePhase::recommended;
        if (model.keepsTextChatCache) {
            (void)ref.watch<std::shared_ptr<TextChatTimelineCacheStore>>(textChatTimelineCacheStoreProvider);
            // From the start, so that a sign-out discards the account's unsent text and every
            // shutdown checkpoints it, whether or not a chat was opened in this run.
            (void)ref.watch<std::shared_ptr<ContentRoomRetryDraftStore>>(contentRoomTextDraftStoreProvider);
        }
        // Watched because a replaced router must reach the root, which builds the routed
        // application anew for it.
        model.router = ref.watch<std::shared_ptr<AppRouter>>(appRouterProvider);
        model.travel = ref.read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
        model.session = ref.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        model.sessionEpoch = ref.watch<qint64>(sceneMutationSessionEpochProvider);

        const std::weak_ptr<AppRouter> router = model.router;
        const std::weak_ptr<IslandTravelController> travel = model.travel;
        // The container is captured by reference, so this action must not run after the container
        // is gone. If either the router or the travel controller has expired, the action does
        // nothing.
        model.retryTravel = [&container, router, travel] {
            const auto r = router.lock();
            const auto t = travel.lock();
            if (r && t) {
                // The prefetch is read when the action runs.
                retryIslandTravelDestination(
                    *t, container.read<IslandTravelDestinationPrefetch>(islandTravelDestinationPrefetchProvider),
                    r->router());
            }
        };
        model.returnToMap = [router, travel] {
            const auto r = router.lock();
            const auto t = travel.lock();
            if (r && t) {
                returnIslandTravelToMap(*t, r->router());
            }
        };
        model.startupCover = startupResolverPageFrom(container);
        return model;
    },
    {.name = "vantrelAppModel"}};
