/*
 * Collects from the provider container what the scene widget runs on and wraps it in closures, so
 * that the widget itself never touches the container. The closures share three things: the list of
 * keep-alive subscriptions in `held`, the cell with the latest growth profile, and a plain pointer
 * to the container, which therefore has to outlive them. A change of growth refreshes the cell
 * first and calls the widget back second, and the render model is then built from that cell.
 * Ending the controller watch also empties `held`, so the widget has to keep that subscription as
 * long as it uses the rest.
 */
#include "features/island_scene/presentation/island_scene_widget_dependencies.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "core/monitoring/client_operational_event_reporter.h"
#include "core/monitoring/client_operational_event_reporter_provider.h"
#include "features/island_scene/interaction/scene_music_playback.h"
#include "features/island_scene/presentation/shell/island_scene_shell_factory.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/island_scene_model/providers/scene_placeable_assets_provider.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_scene_model/render/island_scene_renderer.h"

namespace {

// Both arguments are taken by value so that they live in the coroutine's frame across the await,
// after the caller has gone on. A failed report ends as a debug log entry and goes no further.
QCoro::Task<void> reportIgnoringFailure(std::shared_ptr<ClientOperationalEventReporter> reporter,
                                        IslandSceneWidget::DualReadReport report)
{
    const auto outcome = co_await async::attempt(reporter->reportSceneGraphDualRead(
        report.issues, report.legacyObjectCount, report.sceneGraphObjectCount, report.status));
    if (outcome.failed()) {
        safeDebugLog("scene-graph-dual-read-report", outcome.error());
    }
}

} // namespace

IslandSceneWidget::Dependencies islandSceneWidgetDependencies(providers::ProviderContainer &container,
                                                              const IslandSceneWidget::Inputs &inputs,
                                                              IslandSceneWidget::ShellFactory shell,
                                                              std::shared_ptr<IslandSceneLiveInputs> live)
{
    IslandSceneWidget::Dependencies d;
    d.controller = container.read(islandSceneControllerProvider(inputs.islandId));
    d.coordinator = container.read(sceneMutationCoordinatorProvider(inputs.islandId));
    // Held while the widget lives: the controller, coordinator (and palette) providers stay alive.
    auto held = std::make_shared<std::vector<async::Subscription>>();
    held->push_back(container.keepAlive(islandSceneControllerProvider(inputs.islandId)));
    held->push_back(container.keepAlive(sceneMutationCoordinatorProvider(inputs.islandId)));
    if (inputs.buildMode) {
        d.catalogue = container.read(scenePlaceableAssetsProvider(inputs.islandId));
        held->push_back(container.keepAlive(scenePlaceableAssetsProvider(inputs.islandId)));
    }
    providers::ProviderContainer *owner = &container;
    const QString islandId = inputs.islandId;
    // The keep-alive joins the shared list before the read, so the palette's provider is already
    // held when its value is handed out. It is dropped together with the others when the
    // controller watch ends.
    d.openCatalogue = [owner, islandId, held] {
        held->push_back(owner->keepAlive(scenePlaceableAssetsProvider(islandId)));
        return owner->read(scenePlaceableAssetsProvider(islandId));
    };
    d.watchController = [owner, islandId, held](std::function<void(std::shared_ptr<IslandSceneController>)> onController) {
        auto listening = std::make_shared<async::Subscription>(owner->listen<std::shared_ptr<IslandSceneController>>(
            islandSceneControllerProvider(islandId),
            [onController](std::shared_ptr<IslandSceneController> &controller) { onController(controller); }));
        // Listening stops before the keep-alives are dropped, so letting go of the providers
        // cannot call the widget back. Clearing the list releases the coordinator, growth and
        // palette providers too, not just the controller's.
        return async::Subscription([listening, held] {
            listening->cancel();
            held->clear();
        });
    };
    // The island's growth tints the scene: its profile is a render input, followed while shown.
    auto renderer = std::make_shared<IslandSceneRendererController>();
    // A pointer to a pointer: `readGrowth` and `renderModel` each copy the outer one and so see
    // the same cell. Replacing the inner pointer is how a new profile reaches the next build.
    auto growth = std::make_shared<IslandGrowthProfilePtr>();
    const auto readGrowth = [owner, islandId, growth] {
        auto *controller = owner->readIfExists(islandGrowthControllerProvider(islandId));
        // The conditional yields a temporary optional whose life the const reference extends, so
        // the profile stays valid for the copy below. With no controller or no profile yet, the
        // cell becomes null.
        const auto &profile = controller && *controller ? (*controller)->viewState().profile : std::nullopt;
        *growth = profile ? std::make_shared<const IslandGrowthProfile>(*profile) : nullptr;
    };
    held->push_back(container.keepAlive(islandGrowthControllerProvider(inputs.islandId)));
    // Filled once up front, so the first render model has the profile if there already is one.
    readGrowth();
    d.renderModel = [renderer, growth](const std::shared_ptr<const SceneBundle> &bundle) {
        return renderer->build(bundle, *growth);
    };
    d.watchRenderInputs = [owner, islandId, readGrowth, held](std::function<void()> onChanged) {
        auto controller = owner->read(islandGrowthControllerProvider(islandId));
        // A bare object whose only job is to be the connection's context: deleting it disconnects
        // the lambda, so no change is reported after the subscription ends.
        auto *context = new QObject();
        QObject::connect(controller.get(), &IslandGrowthController::changed, context, [readGrowth, onChanged] {
            // The cell has to be refreshed before the callback, since the callback may build a
            // render model at once and would otherwise use the old profile.
            readGrowth();
            onChanged();
        });
        return async::Subscription([context] { delete context; });
    };
    // With a shell factory given, neither `live` nor the callbacks in `inputs` are passed on here;
    // that factory has to bring its own.
    if (shell) {
        d.shell = std::move(shell);
    } else {
        IslandSceneShellCallbacks callbacks;
        callbacks.onSceneUnavailable = inputs.onSceneUnavailable;
        callbacks.onInitialSceneLoaded = inputs.onInitialSceneLoaded;
        callbacks.currentUserId = inputs.currentUserId;
        callbacks.onOpenInteractionPanel = inputs.onOpenInteractionPanel;
        callbacks.enterVoiceRoom = inputs.enterVoiceRoom;
        callbacks.leaveVoiceRoom = inputs.leaveVoiceRoom;
        callbacks.isCurrentVoiceRoom = inputs.isCurrentVoiceRoom;
        callbacks.buildEdits = inputs.buildEdits;
        callbacks.onPlaceBuilding = inputs.onPlaceBuilding;
        callbacks.onPlaceDecoration = inputs.onPlaceDecoration;
        callbacks.onPlaceVoiceRoom = inputs.onPlaceVoiceRoom;
        callbacks.onUpdateObject = inputs.onUpdateObject;
        callbacks.live = std::move(live);
        callbacks.worldEditing = inputs.worldEditing;
        callbacks.worldEditingEntry = inputs.worldEditingEntry;
        callbacks.authoring = inputs.authoring;
        callbacks.authoringEntry = inputs.authoringEntry;
        callbacks.onSceneWorldPreviewActiveChanged = inputs.onSceneWorldPreviewActiveChanged;
        d.shell = islandSceneShellFactory(container, std::move(callbacks));
    }
    // These hooks are set whichever factory was chosen, so they are also called with the widgets
    // of a factory that was passed in.
    d.updateShell = updateIslandSceneShell;
    d.resetShellView = resetIslandSceneShellView;
    d.setShellHudViewport = setIslandSceneShellHudViewport;
    d.music = container.read(sceneMusicPlaybackSourceProvider.handle());
    d.followShellPresentation = followIslandSceneShellPresentation;
    d.followShellNotice = followIslandSceneShellNotice;
    auto reporter = container.read(clientOperationalEventReporterProvider.handle());
    d.reportDualRead = [reporter](const IslandSceneWidget::DualReadReport &report) {
        // A QCoro task starts at once and runs on after its handle is destroyed, so the report is
        // sent without anyone waiting for it.
        QCoro::Task<void> sending = reportIgnoringFailure(reporter, report);
        (void)sending;
    };
    return d;
}
