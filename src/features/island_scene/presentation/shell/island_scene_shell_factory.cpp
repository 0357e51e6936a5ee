#include "features/island_scene/presentation/shell/island_scene_shell_factory.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "features/island_scene/game/surface/island_render_surface_providers.h"
#include "features/island_scene/interaction/voice_room_scene_actions.h"
#include "features/island_scene/presentation/interaction/voice_room_password_prompt.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include <QPointer>
#include "features/island_scene/shell/scene_frame_timing_source.h"

namespace {

// A voice room's action on the shown shell: entering asks for the password over the shell when the
// room needs one, and every step goes on only while that shell is still shown.
void bindVoiceRoomActions(IslandSceneShellConfig &config, const IslandSceneShellCallbacks &callbacks,
                          const std::shared_ptr<QPointer<QWidget>> &shown)
{
    const auto isCurrent = callbacks.isCurrentVoiceRoom;
    config.isCurrentVoiceRoom = isCurrent;
    if (const VoiceRoomSceneActionCoordinator::EnterRoom enter = callbacks.enterVoiceRoom) {
        config.enterVoiceRoom = [enter, isCurrent, shown](IslandSceneVoiceRoom room) {
            const bool current = isCurrent && isCurrent(room);
            VoiceRoomSceneActionCoordinator::StillCurrent stillCurrent = [shown] {
                return *shown && (*shown)->isVisible();
            };
            return VoiceRoomSceneActionCoordinator::enter(current, std::move(stillCurrent), enter,
                                                          voiceRoomPasswordPrompt(*shown), std::move(room));
        };
    }
    if (const auto leave = callbacks.leaveVoiceRoom) {
        config.leaveVoiceRoom = [leave](IslandSceneVoiceRoom room) { return leave(room.id); };
    }
}

} // namespace

IslandSceneWidget::ShellFactory islandSceneShellFactory(providers::ProviderContainer &container,
                                                        IslandSceneShellCallbacks callbacks)
{
    auto scheduler = container.read(async::schedulerProvider.handle());
    auto coordinator = container.read(islandRenderSurfaceCoordinatorProvider.handle());
    auto health = container.read(islandRuntimeHealthControllerProvider.handle());
    // The drawn frames' timings go to the scene's own frame-timing source when the container has
    // it; with no source at all straight to the health controller; a toolkit source needs neither.
    const std::shared_ptr<FrameTimingSource> timings = container.read(frameTimingSourceProvider.handle());
    const auto sceneTimings = std::dynamic_pointer_cast<SceneFrameTimingSource>(timings);
    const bool toolkitTimings = timings && !sceneTimings;
    return [scheduler, coordinator, health, callbacks, sceneTimings, toolkitTimings](
               const IslandSceneShellInputs &inputs, QWidget *parent) -> QWidget * {
        IslandSceneShellConfig config;
        config.viewModel = inputs.viewModel;
        config.buildMode = inputs.buildMode;
        config.voicePriorityMode = inputs.voicePriority;
        config.currentUserId = callbacks.currentUserId;
        config.onInitialSceneLoaded = callbacks.onInitialSceneLoaded;
        config.onSceneUnavailable = callbacks.onSceneUnavailable;
        config.onSceneVisibilityChanged = callbacks.onSceneVisibilityChanged;
        if (callbacks.onOpenInteractionPanel) {
            config.onOpenPanel = [open = callbacks.onOpenInteractionPanel](SceneInteractionPanel panel,
                                                                           QString objectId) { open(panel, objectId); };
        }
        const auto shown = std::make_shared<QPointer<QWidget>>();
        bindVoiceRoomActions(config, callbacks, shown);
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = scheduler.get();
        deps.coordinator = coordinator;
        deps.health = health;
        deps.animationsDisabled = callbacks.animationsDisabled;
        if (sceneTimings) {
            deps.frameTiming = [sceneTimings](qint64 spanUs) { sceneTimings->record(spanUs); };
        } else if (!toolkitTimings && health) {
            std::weak_ptr<IslandRuntimeHealthController> weak = health;
            deps.frameTiming = [weak](qint64 spanUs) {
                if (auto controller = weak.lock()) {
                    controller->recordFrameTotalSpans({spanUs});
                }
            };
        }
        auto *shell = new IslandSceneShell(std::move(config), std::move(deps), parent);
        *shown = shell;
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
    config.voicePriorityMode = inputs.voicePriority;
    shell->updateConfig(std::move(config));
    return true;
}

void resetIslandSceneShellView(QWidget *widget)
{
    auto *shell = qobject_cast<IslandSceneShell *>(widget);
    if (!shell) {
        return;
    }
    if (SceneNormalInteractionSession *interaction = shell->normalInteraction()) {
        interaction->clear();
    }
    const IslandSceneShellConfig &current = shell->session().config();
    if (!(current.presentation == ScenePresentationTransform{})) {
        IslandSceneShellConfig config = current;
        config.presentation = ScenePresentationTransform{};
        shell->updateConfig(std::move(config));
    }
}
