#pragma once

#include "base/async/cancellation.h"
#include "features/client_update/domain/client_release_policy.h"
#include "features/client_update/domain/client_update_state.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

// A failure of an update action whose message is shown to the user as it stands.
class ClientUpdateActionException final : public std::runtime_error {
public:
    explicit ClientUpdateActionException(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message)
    {
    }
    [[nodiscard]] const QString &message() const { return _message; }

private:
    QString _message;
};

// The platform side of an update: the Windows updater downloads and starts the installer; other
// builds only report that they cannot install.
class ClientUpdateActionLauncher {
public:
    using PrepareInstallation = std::function<QCoro::Task<void>()>;
    using ProgressListener = std::function<void(const ClientUpdateProgress &)>;

    virtual ~ClientUpdateActionLauncher() = default;

    // A published release with a build number above the client's own, or nothing.
    [[nodiscard]] virtual QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(
        const ClientReleasePolicy &policy) = 0;

    // Completes once the installer has been started and the exit requested; fails on any fault.
    // `prepareInstallation` runs right before the installer starts; a failure there stops it.
    [[nodiscard]] virtual QCoro::Task<void> launch(const ClientReleasePolicy &policy,
                                                   PrepareInstallation prepareInstallation,
                                                   async::CancellationToken cancelToken,
                                                   ProgressListener onProgress) = 0;
};
