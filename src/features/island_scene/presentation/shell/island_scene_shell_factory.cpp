#include "features/island_scene/presentation/shell/island_scene_shell_factory.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "features/island_scene/game/surface/island_render_surface_providers.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"

IslandSceneWidget::ShellFactory islandSceneShellFactory(providers::ProviderContainer &container,
                                                        IslandSceneShellCallbacks callbacks)
{
    auto scheduler = container.read(async::schedulerProvider.handle());
    auto coordinator = container.read(islandRenderSurfaceCoordinatorProvider.handle());
    auto health = container.read(islandRuntimeHealthControllerProvider.handle());
    // With no toolkit source of frame timings, the shell's own drawn frames are the samples.
    const bool toolkitTimings = container.read(frameTimingSourceProvider.handle()) != nullptr;
    return [scheduler, coordinator, health, callbacks, toolkitTimings](const IslandSceneShellInputs &inputs,
                                                                        QWidget *parent) -> QWidget * {
        IslandSceneShellConfig config;
        config.viewModel = inputs.viewModel;
        config.buildMode = inputs.buildMode;
        config.currentUserId = callbacks.currentUserId;
        config.onInitialSceneLoaded = callbacks.onInitialSceneLoaded;
        config.onSceneUnavailable = callbacks.onSceneUnavailable;
        config.onSceneVisibilityChanged = callbacks.onSceneVisibilityChanged;
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = scheduler.get();
        deps.coordinator = coordinator;
        deps.health = health;
        deps.animationsDisabled = callbacks.animationsDisabled;
        if (!toolkitTimings && health) {
            std::weak_ptr<IslandRuntimeHealthController> weak = health;
            deps.frameTiming = [weak](qint64 spanUs) {
                if (auto controller = weak.lock()) {
                    controller->recordFrameTotalSpans({spanUs});
                }
            };
        }
        auto *shell = new IslandSceneShell(std::move(config), std::move(deps), parent);
        return shell;
    };
}

bool updateIslandSceneShell(QWidget *widget, const IslandSceneShellInputs &inputs)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    if (!shell || !inputs.viewModel) {
        return false;
    }
    const IslandSceneShellConfig &current = shell->session().config();
    if (!current.viewModel || current.viewModel->islandId != inputs.viewModel->islandId) {
        return false;
    }
    IslandSceneShellConfig config = current;
    config.viewModel = inputs.viewModel;
    config.buildMode = inputs.buildMode;
    shell->updateConfig(std::move(config));
    return true;
}
