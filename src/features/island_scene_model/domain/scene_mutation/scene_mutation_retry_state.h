#pragma once

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// A controller's set of the actions whose context the coordinator still retains: running one of
// them again asks the coordinator for a replay with the first attempt's idempotency key.
class SceneMutationRetryState final {
public:
    template <typename T>
    [[nodiscard]] QCoro::Task<T> execute(QString actionKey, std::shared_ptr<SceneMutationCoordinator> coordinator,
                                         SceneMutationCoordinator::LegacyOperation<T> legacy,
                                         std::function<QCoro::Task<bool>()> reconcile,
                                         SceneMutationCoordinator::VersionedOperation<T> write)
    {
        return run<T>(_held, std::move(actionKey), std::move(coordinator), std::move(legacy), std::move(reconcile),
                      std::move(write));
    }

    // Cancels the coordinator's contexts of every held action (when a coordinator is given) and
    // forgets them.
    void cancel(SceneMutationCoordinator *coordinator);
    void resetForSession() { _held->clear(); }
    [[nodiscard]] bool holds(const QString &actionKey) const { return _held->contains(actionKey); }

private:
    using Held = std::shared_ptr<QSet<QString>>;

    // Static, holding the set by a shared pointer: the owner may go away while a write runs.
    template <typename T>
    static QCoro::Task<T> run(Held held, QString actionKey, std::shared_ptr<SceneMutationCoordinator> coordinator,
                              SceneMutationCoordinator::LegacyOperation<T> legacy,
                              std::function<QCoro::Task<bool>()> reconcile,
                              SceneMutationCoordinator::VersionedOperation<T> write)
    {
        SceneMutationExecuteOptions options{.reconcile = std::move(reconcile), .retry = held->contains(actionKey)};
        QCoro::Task<T> task = coordinator->execute<T>(actionKey, std::move(legacy), std::move(write), std::move(options));
        auto outcome = co_await async::attempt<ApiFailure>(std::move(task));
        if (outcome.failedOtherwise())
            outcome.rethrowIfFailed();
        if (outcome.succeeded()) {
            held->remove(actionKey);
            if constexpr (std::is_void_v<T>) {
                co_return;
            } else {
                co_return std::move(outcome).value();
            }
        }
        if (coordinator->hasRetainedContext(actionKey))
            held->insert(actionKey);
        else
            held->remove(actionKey);
        std::rethrow_exception(outcome.error());
    }

    Held _held = std::make_shared<QSet<QString>>();
};
