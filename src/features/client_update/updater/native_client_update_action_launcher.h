#pragma once

#include "features/client_update/domain/client_update_action_launcher.h"

#include <QString>
#include <QStringList>

#include <memory>

class InstallerLauncher;
class WindowsAppUpdater;

// The update launcher of Windows builds: downloads and verifies the installer, readies the client,
// starts the installer detached with its silent switches and asks the application to exit.
class NativeClientUpdateActionLauncher final : public ClientUpdateActionLauncher,
                                               public std::enable_shared_from_this<NativeClientUpdateActionLauncher> {
public:
    // `clientDirectory` is the directory that holds the running client executable.
    NativeClientUpdateActionLauncher(std::shared_ptr<WindowsAppUpdater> updater,
                                     std::shared_ptr<InstallerLauncher> installerLauncher, QString clientDirectory);

    // "/SILENT", "/NORESTART", "/CLOSEAPPLICATIONS", "/DIR=" with the quoted directory, "/VANTRELUPDATE=1".
    [[nodiscard]] static QStringList installerArguments(const QString &clientDirectory);

    [[nodiscard]] QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(
        const ClientReleasePolicy &policy) override;
    [[nodiscard]] QCoro::Task<void> launch(const ClientReleasePolicy &policy, PrepareInstallation prepareInstallation,
                                           async::CancellationToken cancelToken, ProgressListener onProgress) override;

    [[nodiscard]] const std::shared_ptr<WindowsAppUpdater> &updater() const { return _updater; }

private:
    std::shared_ptr<WindowsAppUpdater> _updater;
    std::shared_ptr<InstallerLauncher> _installerLauncher;
    QString _clientDirectory;
};
