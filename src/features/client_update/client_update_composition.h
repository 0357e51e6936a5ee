#pragma once

#include "base/providers/provider.h"

#include <memory>

class ClientReleasePolicyRepository;
class ClientUpdateActionLauncher;
class ClientUpdateController;

// The release-policy repository, rebuilt with the configuration or the API client.
extern const providers::Provider<std::shared_ptr<ClientReleasePolicyRepository>> clientReleasePolicyRepositoryProvider;

// The platform's update launcher, built from the configuration's client identity.
extern const providers::Provider<std::shared_ptr<ClientUpdateActionLauncher>> clientUpdateActionLauncherProvider;

// The one client-update gate of the application. Its build registers requireUpdate as the API
// client's upgrade hook and schedules the first check() as a microtask.
extern const providers::Provider<std::shared_ptr<ClientUpdateController>> clientUpdateControllerProvider;
