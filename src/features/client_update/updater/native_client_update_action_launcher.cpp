/*
 * Carries out an update by downloading the installer, letting the caller prepare, starting the
 * installer and then asking the application to exit. The steps are strictly ordered, and an
 * exception in one prevents those after it. Both coroutines hold a shared pointer to their own
 * object, so callers may release theirs while the work is suspended.
 */
#include "features/client_update/updater/native_client_update_action_launcher.h"

#include "core/network/http_transport_error.h"
#include "features/client_update/updater/installer_launcher.h"
#include "features/client_update/updater/windows_app_updater.h"
#include "shared/errors/state_error.h"

#include <QDir>

NativeClientUpdateActionLauncher::NativeClientUpdateActionLauncher(std::shared_ptr<WindowsAppUpdater> updater,
                                                                   std::shared_ptr<InstallerLauncher> installerLauncher,
                                                                   QString clientDirectory)
    : _updater(std::move(updater))
    , _installerLauncher(std::move(installerLauncher))
    , _clientDirectory(std::move(clientDirectory))
{
}

QStringList NativeClientUpdateActionLauncher::installerArguments(const QString &clientDirectory)
{
    // The directory is written with the platform's separators: on Windows, C:/Apps/Client becomes
    // C:\Apps\Client. The quotation marks are part of the argument itself.
    return {QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
            QStringLiteral("/DIR=\"%1\"").arg(QDir::toNativeSeparators(clientDirectory)),
            QStringLiteral("/VANTRELUPDATE=1")};
}

QCoro::Task<std::optional<ClientReleaseVersion>> NativeClientUpdateActionLauncher::newerVersion(
    const ClientReleasePolicy &policy)
{
    // Works only when the object is owned by a shared_ptr; otherwise this call throws.
    auto self = shared_from_this();
    co_return co_await _updater->newerVersion(policy);
}

QCoro::Task<void> NativeClientUpdateActionLauncher::launch(const ClientReleasePolicy &policy,
                                                           PrepareInstallation prepareInstallation,
                                                           async::CancellationToken cancelToken,
                                                           ProgressListener onProgress)
{
    auto self = shared_from_this();
    // Other action types are rejected before anything is downloaded. The exception reaches whoever
    // awaits the task.
    if (policy.action.type != ClientUpdateActionType::openDownloadPage) {
        throw StateError("Invalid native update action.");
    }
    const QString installer = co_await _updater->download(policy, cancelToken, onProgress);
    // Cancellation may arrive just as the download completes, so the token is checked once more.
    // This is the last check; from here on the update goes through unless a step throws. The
    // cancelled category is the one isUserCancellation recognises.
    if (cancelToken.isCancelled()) {
        throw HttpTransportError({HttpFailureCategory::cancelled, {}});
    }
    if (onProgress) {
        // Reported before the preparation so that the pages withdraw their cancel controls at the
        // point where the token is no longer read. No sizes are given, so the bar is
        // indeterminate.
        onProgress(ClientUpdateProgress{.stage = ClientUpdateStage::installing});
    }
    if (prepareInstallation) {
        co_await prepareInstallation();
    }
    // The installer starts first: if that throws, no exit is requested and the client keeps
    // running.
    _installerLauncher->startDetached(installer, installerArguments(_clientDirectory));
    _installerLauncher->requestApplicationExit();
}
