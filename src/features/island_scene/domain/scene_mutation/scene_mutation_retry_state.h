#pragma once

#include "core/network/api_failure.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_coordinator.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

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
        std::optional<ApiFailure> failure;
        try {
            QCoro::Task<T> task = coordinator->execute<T>(actionKey, std::move(legacy), std::move(write), std::move(options));
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                held->remove(actionKey);
                co_return;
            } else {
                T value = co_await std::move(task);
                held->remove(actionKey);
                co_return value;
            }
        } catch (const ApiFailure &caught) {
            failure = caught;
        }
        if (coordinator->hasRetainedContext(actionKey))
            held->insert(actionKey);
        else
            held->remove(actionKey);
        throw *failure;
    }

    Held _held = std::make_shared<QSet<QString>>();
};
