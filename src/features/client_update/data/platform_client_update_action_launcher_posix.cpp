/*
 * Gives builds that use it the unavailable launcher; the client identity plays no part in the
 * choice.
 */
#include "features/client_update/data/platform_client_update_action_launcher.h"

#include "features/client_update/data/unavailable_client_update_action_launcher.h"

std::shared_ptr<ClientUpdateActionLauncher> createPlatformClientUpdateActionLauncher(const ClientIdentity &)
{
    return std::make_shared<UnavailableClientUpdateActionLauncher>();
}
