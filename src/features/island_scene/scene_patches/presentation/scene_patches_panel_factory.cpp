// createScenePatchesPanel: the scene versions panel of an island over the application's providers.

#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/async/object_subscription.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/presentation/island_scene_saved_versions_dialog.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"

namespace {

// The saved versions of the island over `over`: who may manage them is whole-island authoring
// (read now; a failed read shows the lists without their actions), and the scene shown is the
// island's scene controller's, kept while the dialog is open.
QCoro::Task<void> openSavedVersions(providers::ProviderContainer *container, QString islandId, QPointer<QWidget> over)
{
    // The subscription is a local of the coroutine, so it lasts across both awaits and is released
    // on every way out, including the early return and a thrown error. It is what keeps the scene
    // controller's provider alive for the dialog, because the callbacks below hold only weak
    // pointers.
    const async::Subscription holdScene = container->keepAlive(islandSceneControllerProvider(islandId));
    const std::shared_ptr<IslandSceneController> scene = container->read(islandSceneControllerProvider(islandId));
    const auto authoring = container->read(authoringWorkflowRepositoryProvider.handle());
    // attempt turns a failed read into an outcome value, so the coroutine carries on and mayManage
    // below becomes false. The widget may be destroyed during this await, which clears the
    // QPointer, hence the null check right after it.
    auto availability = co_await async::attempt(authoring->availability(islandId));
    if (!over)
        co_return;
    const std::weak_ptr<IslandSceneController> weakScene = scene;
    IslandSceneSavedVersionsInputs inputs;
    inputs.islandId = islandId;
    inputs.mayManage = availability.succeeded() && availability.value().wholeIslandAllowed;
    // Evaluated on each call, so the dialog gets the revision current at that moment and not the
    // one at opening. It is nullopt when the controller is gone, has no bundle yet, or the bundle
    // has no scene world.
    inputs.planRevision = [weakScene]() -> std::optional<std::int64_t> {
        const auto held = weakScene.lock();
        const SceneBundlePtr bundle = held ? held->state().bundle : nullptr;
        return bundle && bundle->sceneWorld ? std::optional<std::int64_t>(bundle->sceneWorld->planRevision()) : std::nullopt;
    };
    inputs.sceneVersion = [weakScene]() -> std::optional<std::int64_t> {
        const auto held = weakScene.lock();
        const SceneBundlePtr bundle = held ? held->state().bundle : nullptr;
        return bundle ? std::optional<std::int64_t>(bundle->island.sceneVersion) : std::nullopt;
    };
    // The captured weak pointer is read only before the first co_await; after the suspension the
    // body relies on its own locals. A controller that no longer exists counts as a refresh that
    // did not reach the minimum.
    inputs.refreshScene = [weakScene](std::int64_t minimum) -> QCoro::Task<bool> {
        const auto held = weakScene.lock();
        if (!held)
            co_return false;
        const async::SharedFuture<bool> refreshed = held->refresh({.force = true, .minimumSceneVersion = minimum});
        const bool reached = co_await refreshed;
        co_return reached;
    };
    inputs.repository = container->read(islandSceneSavedVersionsRepositoryProvider.handle());
    co_await showIslandSceneSavedVersionsDialog(over, std::move(inputs));
}

} // namespace

ScenePatchesPanel *createScenePatchesPanel(providers::ProviderContainer &container, const QString &islandId,
                                           QWidget *parent)
{
    // Taken before the read below: the controller's provider disposes itself automatically, so the
    // hold must exist before the panel receives the controller.
    async::Subscription hold = container.keepAlive(scenePatchesControllerProvider(islandId));
    ScenePatchesPanel::Options options;
    // A plain pointer goes into the callback and the task, so the container must outlive the panel
    // and any dialog still open.
    providers::ProviderContainer *owner = &container;
    // Shared between the callback and the running task, so the task can still clear the flag after
    // the panel and its callback are destroyed.
    auto opening = std::make_shared<bool>(false);
    options.openSavedVersions = [owner, islandId, opening](QWidget *over) {
        if (*opening)
            return; // one dialog at a time
        *opening = true;
        // The lambda captures nothing and takes its values as parameters, because parameters are
        // copied into the coroutine frame while captures would die with the temporary closure at
        // the end of this statement.
        async::spawn([](providers::ProviderContainer *c, QString id, QPointer<QWidget> at,
                        std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            // A failure is caught here so that the flag is cleared either way; otherwise one
            // failed opening would block all later ones.
            auto shown = co_await async::attempt(openSavedVersions(c, id, at));
            *flag = false;
            if (shown.failed())
                safeDebugLog("scene-saved-versions-open", shown.error());
        }(owner, islandId, over, opening));
    };
    auto *panel = new ScenePatchesPanel(container.read(scenePatchesControllerProvider(islandId)), std::move(options), parent);
    // Ties the hold to the panel's lifetime, so destroying the panel releases the controller's
    // provider.
    async::holdUntilDestroyed(panel, std::move(hold));
    return panel;
}
