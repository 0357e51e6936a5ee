#pragma once

#include "features/client_update/domain/client_update_action_launcher.h"

// The launcher of builds without an updater: it knows of no newer release and refuses to install.
class UnavailableClientUpdateActionLauncher final : public ClientUpdateActionLauncher {
public:
    static const QString unavailableMessage;

    [[nodiscard]] QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(
        const ClientReleasePolicy &policy) override;
    [[nodiscard]] QCoro::Task<void> launch(const ClientReleasePolicy &policy, PrepareInstallation prepareInstallation,
                                           async::CancellationToken cancelToken, ProgressListener onProgress) override;
};
