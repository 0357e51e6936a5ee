/*
 * Assembles the launcher that downloads, verifies and starts an installer. A dedicated HTTP client
 * feeds the updater, and one installer launcher serves both for checking signatures and for
 * starting the file. The origin and the publisher name are compile-time text.
 */
#include "features/client_update/updater/create_native_client_update_action_launcher.h"

#include "core/network/http_transport.h"
#include "features/client_update/updater/native_client_update_action_launcher.h"
#include "features/client_update/updater/system_installer_launcher.h"
#include "features/client_update/updater/windows_app_updater.h"

#include <QCoreApplication>
#include <QDir>

QUrl releaseDownloadOrigin()
{
    return QUrl(QStringLiteral(VANTREL_RELEASE_DOWNLOAD_ORIGIN));
}

QString installerPublisherName()
{
    return QStringLiteral(VANTREL_INSTALLER_PUBLISHER);
}

std::shared_ptr<ClientUpdateActionLauncher> createNativeClientUpdateActionLauncher(
    const ClientIdentity &identity, std::shared_ptr<async::Scheduler> scheduler,
    std::optional<QSslConfiguration> sslConfiguration)
{
    HttpClientOptions options;
    options.connectTimeout = async::Millis(20000);
    options.receiveTimeout = async::Millis(30000);
    // A redirect response is not followed, so a download cannot be sent on to another origin.
    options.redirects = HttpRedirectPolicy::none;
    options.sslConfiguration = std::move(sslConfiguration);
    auto http = std::make_shared<HttpTransport>(std::move(scheduler), std::move(options));

    auto installerLauncher = std::make_shared<SystemInstallerLauncher>(installerPublisherName());
    // The callback holds its own share of the installer launcher. The updater can therefore check
    // signatures for as long as it keeps the callback, and moving the pointer in the return
    // statement does not empty it.
    auto updater = std::make_shared<WindowsAppUpdater>(
        identity, releaseDownloadOrigin(), std::move(http), QDir::tempPath(),
        [installerLauncher](const QString &path) { return installerLauncher->verifySignature(path); });
    // The application object must already exist, because applicationDirPath depends on it.
    return std::make_shared<NativeClientUpdateActionLauncher>(std::move(updater), std::move(installerLauncher),
                                                              QCoreApplication::applicationDirPath());
}
