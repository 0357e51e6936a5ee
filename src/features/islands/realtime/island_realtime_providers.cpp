/*
 * Builds the realtime controller of one island and the default handlers for events it passes on
 * directly. Creation goes through gates in order: a runtime user id, a session that knows its
 * user, then either the default island or an ACTIVE membership; failing one yields null. What
 * passes is wired to the refresh coordinator, the snapshot recovery and the scene through
 * callbacks that hold weak references or look up their target when called. Values taken with watch
 * or select tie the controller to their changes, while the scheduler and the realtime service are
 * only read.
 */
#include "features/islands/realtime/island_realtime_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/realtime/realtime_service_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"

namespace {

// What decides whether the signed-in user may listen: who it is and which island is theirs.
struct SessionSelection {
    SessionStatus status = SessionStatus::resolving;
    std::optional<QString> userId;
    std::optional<QString> defaultIslandId;
    friend bool operator==(const SessionSelection &, const SessionSelection &) = default;
};

// The user's membership of the island in their island list, once that list is read.
struct MembershipSelection {
    MyIslandsStatus status = MyIslandsStatus::loading;
    std::optional<IslandMembership> membership;
    friend bool operator==(const MembershipSelection &, const MembershipSelection &) = default;
};

} // namespace

IslandRealtimeHandlers defaultIslandRealtimeHandlers(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    // Shared with the handler below because that handler can outlive the provider that made it;
    // disposal flips the flag and later calls do nothing.
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    IslandRealtimeHandlers handlers;
    handlers.onGrowthSignatureFormed = [&container, islandId, alive](const IslandGrowthSignatureFormedHint &hint) {
        // The flag is tested before the container is touched. A hint for an island whose growth
        // controller does not exist is dropped, and no controller is created for it.
        if (auto *held = *alive ? container.readIfExists(islandGrowthControllerProvider(islandId)) : nullptr) {
            (*held)->noteSignatureFormed(hint);
        }
    };
    return handlers;
}

std::shared_ptr<IslandRealtimeController> createIslandRealtimeController(providers::Ref &ref, const QString &islandId)
{
    (void)ref.watch(authSessionBootstrapProvider.handle());
    // Watched only for its change; the value itself is not needed here.
    ref.watch(sceneMutationSessionEpochProvider.handle());
    const auto userId = ref.select(sessionRuntimeProvider.handle(),
                                   [](const std::shared_ptr<SessionRuntime> &runtime) { return runtime->identity().userId; });
    if (!userId) {
        return nullptr;
    }
    // Copies plain values out of the state, so that selections are compared by content. Without a
    // current user both ids stay empty and the check below returns null.
    const SessionSelection session = ref.select(
        sessionControllerProvider.handle(), [](const std::shared_ptr<SessionController> &controller) {
            const SessionState &state = controller->state();
            SessionSelection selection{.status = state.status};
            if (state.currentUser) {
                selection.userId = state.currentUser->id;
                if (state.currentUser->defaultIsland) {
                    selection.defaultIslandId = state.currentUser->defaultIsland->id;
                }
            }
            return selection;
        });
    // Not before the session knows the user (its default island decides whether a membership is
    // needed); another island than the user's own only with an active membership of it in the
    // user's island list.
    if (!session.userId) {
        return nullptr;
    }
    // An empty default island differs from every id, so a user without one takes the membership
    // path. With default "a", island "a" skips this block and island "b" enters it.
    if (session.defaultIslandId != islandId) {
        // Selected only inside this branch, so the user's own default island does not depend on
        // the island list.
        const MembershipSelection membership = ref.select(
            myIslandsControllerProvider.handle(), [islandId](const std::shared_ptr<MyIslandsController> &controller) {
                const MyIslandsState &state = controller->state();
                MembershipSelection selection{.status = state.status};
                for (const IslandMembershipSummary &entry : state.islands) {
                    if (entry.membership.islandId == islandId) {
                        selection.membership = entry.membership;
                        break;
                    }
                }
                return selection;
            });
        // The list must be ready as well: an entry found while the status is anything else does
        // not count yet.
        if (membership.status != MyIslandsStatus::ready || !membership.membership ||
            membership.membership->status != QLatin1String("ACTIVE")) {
            return nullptr;
        }
    }
    auto scheduler = ref.read(async::schedulerProvider.handle());
    auto refresh = ref.watch(islandRefreshCoordinatorProvider(islandId));
    const auto handlers = ref.watch(islandRealtimeHandlersProvider(islandId));
    auto &container = ref.container();

    IslandRealtimeController::Dependencies d;
    d.islandId = islandId;
    d.userId = *userId;
    d.realtimeService = ref.read(realtimeServiceProvider.handle());
    d.snapshotRecovery = ref.watch(islandSnapshotRecoveryCoordinatorProvider(islandId));
    // Weak, so the callbacks do not keep the coordinator alive; once it is gone, targets and scene
    // versions are dropped.
    std::weak_ptr<IslandRefreshCoordinator> weakRefresh = refresh;
    d.enqueueRefresh = [weakRefresh](const IslandRefreshTargetSet &targets) {
        if (auto coordinator = weakRefresh.lock()) {
            coordinator->enqueue(targets);
        }
    };
    d.onSceneVersionObserved = [weakRefresh](std::int64_t version) {
        if (auto coordinator = weakRefresh.lock()) {
            coordinator->requireSceneVersion(version);
        }
    };
    // Looked up at each call, so the answer is the scene's present version. It is empty while no
    // scene controller exists or its bundle is not loaded.
    d.readSceneVersion = [&container, islandId]() -> std::optional<std::int64_t> {
        const auto *scene = container.readIfExists(islandSceneControllerProvider(islandId));
        if (!scene || !*scene || !(*scene)->state().bundle) {
            return std::nullopt;
        }
        return (*scene)->state().bundle->island.sceneVersion;
    };
    d.onVoiceRoomParticipantMoved = handlers->onVoiceRoomParticipantMoved;
    d.onTextChatChanged = handlers->onTextChatChanged;
    d.onPresenceUpdated = handlers->onPresenceUpdated;
    d.onGrowthSignatureFormed = handlers->onGrowthSignatureFormed;
    // The controller keeps using the scheduler it was given by reference, so the deleter holds the
    // scheduler until the controller has been deleted.
    auto controller = std::shared_ptr<IslandRealtimeController>(
        new IslandRealtimeController(std::move(d), *scheduler),
        [scheduler](IslandRealtimeController *owned) { delete owned; });
    // Disposal is explicit because another holder of the shared pointer could delay the
    // destructor.
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
