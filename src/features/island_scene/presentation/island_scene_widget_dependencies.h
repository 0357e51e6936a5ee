#pragma once

#include "features/island_scene/presentation/island_scene_widget.h"

#include <memory>

namespace providers {
class ProviderContainer;
}
class IslandSceneLiveInputs;

// The scene widget's dependencies as the container holds them: the island's controller (kept
// while the widget lives), its mutation coordinator, the build palette in build mode (read when
// build mode is first switched on), the renderer's model, the operational event reporter and the
// shell (the live scene shell unless given, fed with the island home's live inputs when given).
// The island's growth profile is a render input, followed while the widget lives.
[[nodiscard]] IslandSceneWidget::Dependencies islandSceneWidgetDependencies(
    providers::ProviderContainer &container, const IslandSceneWidget::Inputs &inputs,
    IslandSceneWidget::ShellFactory shell = {}, std::shared_ptr<IslandSceneLiveInputs> live = {});
