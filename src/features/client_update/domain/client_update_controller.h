#pragma once

#include "base/async/cancellation.h"
#include "base/async/shared_future.h"
#include "core/config/app_config.h"
#include "features/client_update/domain/client_update_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class ClientReleasePolicyRepository;
class ClientUpdateActionLauncher;
class ClientUpdateSnoozeStore;

// The client-update gate. It checks the release policy, turns an upgrade demand of any API call
// into the required phase, prepares the client for a required update (every runtime service saves
// and shuts down before the user presses the button), runs the update action through the platform
// launcher and snoozes a dismissed recommendation for 24 hours. UI thread only.
class ClientUpdateController final : public QObject {
    Q_OBJECT
public:
    // Readies the client for installation; fails when the preparation cannot be confirmed.
    using PrepareHook = std::function<QCoro::Task<void>()>;

    static constexpr qint64 snoozeSeconds = 86400;

    // The scheduler gives the wall clock and must outlive the controller.
    ClientUpdateController(std::shared_ptr<ClientReleasePolicyRepository> repository, AppConfig config,
                           std::shared_ptr<ClientUpdateActionLauncher> launcher, PrepareHook prepare,
                           std::shared_ptr<ClientUpdateSnoozeStore> snoozeStore, const async::Scheduler &clock);
    ~ClientUpdateController() override;

    [[nodiscard]] const ClientUpdateState &state() const { return _state; }
    [[nodiscard]] const std::optional<ClientUpdateProgress> &progress() const { return _progress; }
    [[nodiscard]] bool isUpdating() const { return _updating; }
    [[nodiscard]] bool isPreparingRequiredUpdate() const { return _preparation.has_value(); }
    [[nodiscard]] bool requiredPreparationFailed() const { return _preparationFailed; }

    // Never fails. Does nothing while an update action runs.
    QCoro::Task<void> check();
    // The API client's upgrade hook: acts only on CLIENT_UPGRADE_REQUIRED.
    void requireUpdate(const ApiFailure &failure);
    // Fails with the launcher's error.
    QCoro::Task<void> performUpdateAction();
    QCoro::Task<void> retryRequiredPreparation();
    // Called by the launcher right before the installer starts.
    QCoro::Task<void> prepareInstallation();
    void reportUpdateProgress(const ClientUpdateProgress &progress);
    // Cancels a running download; nothing once the installer stage has begun.
    void cancelUpdate();
    QCoro::Task<void> dismissRecommendation();
    void dispose();

    // environment:platform:target version:target build:target scene contract.
    [[nodiscard]] QString releaseKey(const ClientReleasePolicy &policy) const;

signals:
    void changed();

private:
    [[nodiscard]] bool isCurrent(quint64 generation) const { return !_disposed && generation == _generation; }
    void setState(ClientUpdateState state);
    void enterRequired(ClientReleasePolicy policy, std::optional<ApiFailure> failure);
    async::SharedFuture<bool> prepareRequiredUpdate(bool retry);
    QCoro::Task<void> runRequiredPreparation(async::SharedPromise<bool> promise);
    QCoro::Task<bool> readSnooze(const ClientReleasePolicy &policy);
    QCoro::Task<void> checkLatestWindows(ClientReleasePolicy policy, quint64 generation);

    std::shared_ptr<ClientReleasePolicyRepository> _repository;
    AppConfig _config;
    std::shared_ptr<ClientUpdateActionLauncher> _launcher;
    PrepareHook _prepare;
    std::shared_ptr<ClientUpdateSnoozeStore> _snoozeStore;
    const async::Scheduler &_clock;

    ClientUpdateState _state;
    quint64 _generation = 0;
    bool _disposed = false;

    bool _updating = false;
    std::optional<async::CancellationSource> _cancel;
    std::optional<ClientUpdateProgress> _progress;

    bool _preparationStarted = false;
    bool _preparationFailed = false;
    std::optional<async::SharedFuture<bool>> _preparation;

    async::SharedFuture<void> _snoozeWrites = async::SharedFuture<void>::ready();
};
