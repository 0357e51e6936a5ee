#pragma once

#include "base/providers/provider.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/controllers/voice_priority_mode_controller.h"

#include <QString>

#include <memory>

// The build mode of one island: a fresh controller (off, no previews) for each island, disposed
// once no view of that island watches it, so build mode always starts off on entering an island.
extern const providers::ProviderFamily<std::shared_ptr<BuildModeController>, QString> buildModeControllerProvider;

// The voice-priority mode of the whole application, never disposed automatically. Built on first
// use, it starts reading the stored flag without waiting for it.
extern const providers::Provider<std::shared_ptr<VoicePriorityModeController>> voicePriorityModeControllerProvider;
