#include "features/client_update/data/platform_client_update_action_launcher.h"

#include "base/async/qt_scheduler.h"
#include "features/client_update/updater/create_native_client_update_action_launcher.h"

// Windows builds install updates themselves: download, verify, then start the signed installer.
std::shared_ptr<ClientUpdateActionLauncher> createPlatformClientUpdateActionLauncher(const ClientIdentity &identity)
{
    return createNativeClientUpdateActionLauncher(identity, std::make_shared<async::QtScheduler>());
}
