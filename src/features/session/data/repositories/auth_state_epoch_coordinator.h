#pragma once

#include "base/async/shared_future.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class ApiAuthTransition;

// The auth epoch of the session repository. Every change of the signed-in principal (a sign-in
// intent, sign-out, revoke-all, recovery isolation) begins a new epoch and an API auth transition;
// every token read, write, refresh and transition end of an older epoch then fails with
// AUTH_CONTEXT_CHANGED at its next check.
class AuthStateEpochCoordinator final {
public:
    using BeginHook = std::function<void()>;
    using TransitionStarter = std::function<std::shared_ptr<ApiAuthTransition>()>;

    // The one hosted refresh of an epoch, shared by every 401 recovery of that epoch.
    struct RefreshTask {
        quint64 epoch = 0;
        quint64 id = 0;
        async::SharedFuture<bool> future;
    };

    explicit AuthStateEpochCoordinator(BeginHook beginHook) : _beginHook(std::move(beginHook)) {}

    void configureTransitionStarter(TransitionStarter starter) { _starter = std::move(starter); }

    // Supersedes a running transition.
    quint64 begin();
    // AUTH_CONTEXT_CHANGED while a transition runs.
    [[nodiscard]] quint64 captureRefreshEpoch() const;
    // AUTH_CONTEXT_CHANGED for a stale epoch; then the external check, when given. (No default
    // argument: GCC 12 mishandles default-argument temporaries inside coroutines.)
    void ensureCurrent(quint64 epoch) const;
    void ensureCurrent(quint64 epoch, const std::function<void()> &ensureExternalContextCurrent) const;
    // Ends the transition of a current epoch: back to the previous principal, or without one.
    void finishIfCurrent(quint64 epoch, bool restorePreviousContext = false);
    void complete(quint64 epoch);

    [[nodiscard]] quint64 epoch() const { return _epoch; }
    [[nodiscard]] bool isCurrent(quint64 epoch) const { return epoch == _epoch; }
    [[nodiscard]] bool inTransition() const { return _inTransition; }

    [[nodiscard]] std::optional<RefreshTask> &refreshTask() { return _refresh; }
    [[nodiscard]] quint64 nextRefreshId() { return ++_refreshSequence; }

private:
    BeginHook _beginHook;
    TransitionStarter _starter;
    quint64 _epoch = 0;
    bool _inTransition = false;
    std::shared_ptr<ApiAuthTransition> _transition;
    std::optional<RefreshTask> _refresh;
    quint64 _refreshSequence = 0;
};
