/*
 * Wires the island list, the island switcher and the rename controller to the session and the
 * repositories. All three are rebuilt when the signed-in user changes, so no controller carries
 * one user's data over to the next. The switcher and the rename controller receive plain
 * functions: some write through a repository, others pass the result on to the session and the
 * island list. Those two holders each keep their own copy of the island data, which is why both
 * are patched.
 */
#include "features/islands/controllers/my_islands_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"

namespace {

// Used both as the selector for rebuilds and for asking the session directly, so both read the
// user in the same way.
std::optional<QString> signedInUserId(const std::shared_ptr<SessionController> &session)
{
    return session->state().signedInUserId();
}

// A rebuild follows the signed-in user, not every change of the session's state.
std::optional<QString> watchSignedInUserId(providers::Ref &ref)
{
    return ref.select<std::shared_ptr<SessionController>>(sessionControllerProvider, signedInUserId);
}

// The repository and the id are parameters by value, so they live in the coroutine until the write
// has finished, even if the controller that asked is gone.
QCoro::Task<CurrentUser> writeDefaultIsland(std::shared_ptr<SessionRepository> repository, QString islandId)
{
    CurrentUser user = co_await repository->setDefaultIsland(std::move(islandId));
    co_return user;
}

} // namespace

const providers::Provider<MyIslandsController::Clock> myIslandsNowProvider{
    [](providers::Ref &ref) -> MyIslandsController::Clock {
        // Held weakly so that a clock copied into a controller does not keep the scheduler alive.
        const std::weak_ptr<async::Scheduler> scheduler = ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        return [scheduler] {
            const auto held = scheduler.lock();
            // Once the scheduler is gone the time is 0. A list read at 50000 ms then has an age of
            // -50000, which is below the limit, so it does not count as stale.
            return held ? held->monotonicNow() : async::Millis{0};
        };
    },
    {.name = "myIslandsNow"}};

const providers::Provider<std::shared_ptr<MyIslandsController>> myIslandsControllerProvider =
    providers::Provider<std::shared_ptr<MyIslandsController>>::notifying(
        [](providers::Ref &ref) {
            // Watching the id is what ties this controller to one user; its value only decides
            // whether to read at once.
            const std::optional<QString> userId = watchSignedInUserId(ref);
            auto controller = std::make_shared<MyIslandsController>(
                ref.watch<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider),
                ref.watch<MyIslandsController::Clock>(myIslandsNowProvider));
            // The callback shares ownership, so the controller exists at least until it has been
            // disposed.
            ref.onDispose([controller] { controller->dispose(); });
            // Signed out, nothing is requested and the controller keeps its initial state.
            if (userId) {
                (void)controller->refresh();
            }
            return controller;
        },
        &MyIslandsController::changed,
        {.name = "myIslandsController", .autoDispose = true, .linger = myIslandsLinger});

const providers::Provider<std::shared_ptr<IslandSwitcherController>> islandSwitcherControllerProvider =
    providers::Provider<std::shared_ptr<IslandSwitcherController>>::notifying(
        [](providers::Ref &ref) {
            // Fixed here as userIdAtCreation, while currentUserId asks the session anew on every
            // call, so the two can differ once the user changes during a write.
            const std::optional<QString> userId = watchSignedInUserId(ref);
            auto repository = ref.watch<std::shared_ptr<SessionRepository>>(sessionRepositoryProvider);
            // Read, not watched: the switcher patches the instances present when it is built.
            const std::weak_ptr<SessionController> session =
                ref.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
            // Held weakly, so the switcher does not keep the list alive; if the list is gone, its
            // patch is skipped.
            const std::weak_ptr<MyIslandsController> myIslands =
                ref.read<std::shared_ptr<MyIslandsController>>(myIslandsControllerProvider);
            auto controller = std::make_shared<IslandSwitcherController>(IslandSwitcherController::Dependencies{
                .userIdAtCreation = userId,
                .currentUserId =
                    [session]() -> std::optional<QString> {
                        const auto held = session.lock();
                        // A session that no longer exists counts as signed out.
                        return held ? signedInUserId(held) : std::nullopt;
                    },
                .setDefaultIsland = [repository](QString islandId) { return writeDefaultIsland(repository, std::move(islandId)); },
                .applyCurrentUser =
                    [session](CurrentUser user) {
                        // The user returned by the write goes into the session only while that
                        // session still exists.
                        if (const auto held = session.lock()) {
                            held->applyCurrentUser(std::move(user));
                        }
                    },
                .applyDefaultIsland =
                    [myIslands](QString islandId) {
                        if (const auto held = myIslands.lock()) {
                            held->applyDefaultIsland(islandId);
                        }
                    }});
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &IslandSwitcherController::changed, {.name = "islandSwitcherController", .autoDispose = true});

// The family gives each island its own rename controller, though the builder ignores the key: the
// island id arrives with each call. The user id is likewise watched only for the rebuild it
// causes.
const providers::ProviderFamily<std::shared_ptr<IslandNameController>, QString> islandNameControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandNameController>, QString>::notifying(
        [](providers::Ref &ref, const QString &) {
            (void)watchSignedInUserId(ref);
            auto repository = ref.watch<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider);
            // Read, not watched: the name goes to the instances present when the rename runs.
            providers::ProviderContainer *container = &ref.container();
            auto controller = std::make_shared<IslandNameController>(IslandNameController::Dependencies{
                .updateIsland = [repository](QString islandId, QString name) {
                    return repository->updateIsland(std::move(islandId), std::move(name));
                },
                .applyName =
                    [container](const QString &islandId, const QString &name) {
                        // Both the lookup and the pointer it yields may be null. A list that is
                        // not held is not created for a rename.
                        if (auto *list = container->readIfExists(myIslandsControllerProvider.handle()); list && *list) {
                            (*list)->applyIslandName(islandId, name);
                        }
                        auto *session = container->readIfExists(sessionControllerProvider.handle());
                        if (!session || !*session) {
                            return;
                        }
                        // The session keeps its own copy of the default island, which the list
                        // patch above does not reach.
                        const auto &user = (*session)->state().currentUser;
                        // Renaming another island leaves the session alone. With default island A,
                        // renaming B changes only the list.
                        if (user && user->defaultIsland && user->defaultIsland->id == islandId) {
                            // A copy is renamed and put into a new user value, so the session gets
                            // the change through applyCurrentUser and not behind its back.
                            IslandSummary island = *user->defaultIsland;
                            island.name = name;
                            (*session)->applyCurrentUser(user->withDefaultIsland(std::move(island)));
                        }
                    }});
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &IslandNameController::changed, {.name = "islandNameController", .autoDispose = true});
