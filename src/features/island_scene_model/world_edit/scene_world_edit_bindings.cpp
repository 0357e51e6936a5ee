/*
 * Builds what the world editor needs for one island out of the provider container. The repository
 * is read at once, while the two callbacks look the scene controller up at each call and so follow
 * a controller that was replaced in between. Both callbacks hold a plain pointer to the container,
 * which therefore has to outlive the bindings and their copies.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"

#include "base/providers/provider_container.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository_provider.h"

SceneWorldEditBindings::SceneWorldEditBindings(bool enabled, std::shared_ptr<SceneWorldEditRepository> repository,
                                               BundleReader bundleReader, Reconcile reconcile)
    : _enabled(enabled), _repository(std::move(repository)), _bundleReader(std::move(bundleReader)),
      _reconcile(std::move(reconcile))
{
}

std::shared_ptr<const SceneWorldEditBindings> SceneWorldEditBindings::resolve(bool enabled, const QString &islandId,
                                                                              providers::ProviderContainer &container)
{
    static const auto disabled = std::make_shared<const SceneWorldEditBindings>(false, nullptr, nullptr, nullptr);
    if (!enabled)
        return disabled;
    auto repository = container.read(sceneWorldEditRepositoryProvider.handle());
    providers::ProviderContainer *scope = &container;
    BundleReader bundleReader = [scope, islandId]() -> SceneBundlePtr {
        // Null when there is no controller entry or when the entry holds an empty pointer.
        auto *scene = scope->readIfExists(islandSceneControllerProvider(islandId));
        return scene && *scene ? (*scene)->state().bundle : nullptr;
    };
    // The captures live in the function object and not in the coroutine frame, so they are read
    // before the await; after it only locals are used.
    Reconcile reconcile = [scope, islandId](std::int64_t minimumSceneVersion) -> QCoro::Task<bool> {
        // Held while the refresh runs: a scene nobody shows must not be disposed under it.
        const providers::KeepAliveLink keepAlive = scope->keepAlive(islandSceneControllerProvider(islandId));
        auto scene = scope->read(islandSceneControllerProvider(islandId));
        if (!scene)
            co_return false;
        const auto refreshed = scene->refresh({.force = true, .minimumSceneVersion = minimumSceneVersion});
        const bool applied = co_await refreshed;
        co_return applied;
    };
    return std::make_shared<const SceneWorldEditBindings>(true, std::move(repository), std::move(bundleReader),
                                                          std::move(reconcile));
}
