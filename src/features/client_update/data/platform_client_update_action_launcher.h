#pragma once

#include "core/config/client_identity.h"
#include "features/client_update/domain/client_update_action_launcher.h"

#include <memory>

// The launcher of this build's platform: the Windows updater in Windows builds
// (platform_client_update_action_launcher_win.cpp), the unavailable launcher elsewhere.
[[nodiscard]] std::shared_ptr<ClientUpdateActionLauncher> createPlatformClientUpdateActionLauncher(
    const ClientIdentity &identity);
