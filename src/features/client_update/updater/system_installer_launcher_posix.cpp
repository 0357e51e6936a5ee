#include "features/client_update/updater/system_installer_launcher.h"

bool SystemInstallerLauncher::verifySignature(const QString &)
{
    // Windows installers are signed with Authenticode, which only Windows can check; without a
    // check no installer is trusted.
    return false;
}
