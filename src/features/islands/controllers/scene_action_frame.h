#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What the island's scene-action controllers (build proposals, scene patches) share: one action
// at a time, each write through the island's scene-mutation coordinator (its legacy call when the
// controller has none), and the refresh hooks that follow a successful action.
//
//   const std::optional<quint64> generation = _frame.begin();
//   if (!generation) co_return false;
//   auto outcome = co_await async::attempt<ApiFailure>(_frame.write<T>(actionId, legacy, reconcile, versioned));
//   ...
//   _frame.end(*generation);
class SceneActionFrame final {
public:
    using Hook = std::function<QCoro::Task<void>()>;

    // `coordinator` may be null: then every write is the legacy call.
    explicit SceneActionFrame(std::shared_ptr<SceneMutationCoordinator> coordinator);

    // Starts an action: its generation, or none while another one runs.
    [[nodiscard]] std::optional<quint64> begin();
    // Ends the action of `generation`; an action begun after a reset keeps running.
    void end(quint64 generation);
    // No newer action, reset or disposal came since the action of `generation` began.
    [[nodiscard]] bool isCurrent(quint64 generation) const { return generation == _generation; }
    [[nodiscard]] quint64 generation() const { return _generation; }
    [[nodiscard]] bool running() const { return _running; }

    // The write of one action. An action id whose earlier attempt left a context in the
    // coordinator (an uncertain outcome) is sent again with that attempt's idempotency key.
    template <typename T>
    [[nodiscard]] QCoro::Task<T> write(QString actionId, std::function<QCoro::Task<T>()> legacy,
                                       std::function<QCoro::Task<bool>()> reconcile,
                                       std::function<QCoro::Task<T>(SceneMutationContextPtr)> versioned)
    {
        if (!_coordinator || _coordinator->isDisposed())
            return legacy();
        return _retryState.execute<T>(std::move(actionId), _coordinator, std::move(legacy), std::move(reconcile),
                                      std::move(versioned));
    }

    // A new principal: results of earlier actions are dropped and their retries forgotten.
    void resetForSession();
    // Drops results of earlier actions and cancels the coordinator's retained contexts of every
    // action id that begins with one of `prefixes`.
    void dispose(const QStringList &prefixes);

private:
    std::shared_ptr<SceneMutationCoordinator> _coordinator;
    SceneMutationRetryState _retryState;
    bool _running = false;
    quint64 _generation = 0;
};

// Awaits `hook` (nothing when empty); its failure is logged under `tag` and goes no further.
QCoro::Task<void> runSceneActionHook(SceneActionFrame::Hook hook, const char *tag);

// The hooks after a successful action: the scene refresh when given, then the change hook. True
// when the action is still current after both; a stale action stops after the scene refresh.
struct SceneActionHooks {
    SceneActionFrame::Hook sceneRefresh; // may be empty
    const char *sceneRefreshTag = "scene-action-scene-refresh-hook";
    SceneActionFrame::Hook changed; // may be empty
    const char *changedTag = "scene-action-changed-hook";
};
QCoro::Task<bool> finishSceneAction(SceneActionHooks hooks, std::function<bool()> isCurrent);
