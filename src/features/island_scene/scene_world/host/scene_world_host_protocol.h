#pragma once

// SceneWorldHostProtocol: the fencing of one session's page commands. Each command gets a
// request (identity, operation, sequence, input epoch) and ends in one receipt: `completed` when
// its answer still counts (the identity is still current, no newer command of the same operation
// was issued, and, for all but the load, no input invalidation happened meanwhile), else `stale`;
// `timedOut` past its time-out and `unavailable` when the page or the transport failed it.
//
//   auto receipt = co_await protocol->execute(identity, SceneWorldHostOperation::pick,
//       [&](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> { ... });

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class SceneWorldHostProtocol final : public std::enable_shared_from_this<SceneWorldHostProtocol> {
public:
    using CurrentIdentity = std::function<std::optional<SceneWorldHostIdentity>()>;
    using Run = std::function<QCoro::Task<SceneWorldCommandReceipt>(SceneWorldHostRequest)>;
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    static std::shared_ptr<SceneWorldHostProtocol> create(async::Scheduler &scheduler, CurrentIdentity currentIdentity);

    QCoro::Task<SceneWorldCommandReceipt> execute(SceneWorldHostIdentity identity, SceneWorldHostOperation operation,
                                                  Run run, std::chrono::milliseconds timeout = defaultTimeout);
    // A request for a page event or a publication; none when the identity is not current.
    std::optional<SceneWorldHostRequest> eventRequest(const SceneWorldHostIdentity &identity,
                                                      SceneWorldHostOperation operation = SceneWorldHostOperation::event);
    // Every non-load command in flight becomes stale at once.
    void invalidateInput();
    // Every command in flight becomes stale, and every later one without being sent.
    void retire();
    SceneWorldHostRequest retireForRelease(const SceneWorldHostIdentity &identity);

    [[nodiscard]] bool isRetired() const { return _retired; }
    [[nodiscard]] std::int64_t inputEpoch() const { return _inputEpoch; }
    [[nodiscard]] int pendingCount() const { return static_cast<int>(_pending.size()); }

private:
    struct Pending {
        bool attachment = false;
        std::function<void()> cancel;
    };

    SceneWorldHostProtocol(async::Scheduler &scheduler, CurrentIdentity currentIdentity);
    [[nodiscard]] bool _isCurrent(const SceneWorldHostIdentity &identity) const;
    void _cancelPending(bool includeAttachment);

    async::Scheduler *_scheduler;
    CurrentIdentity _currentIdentity;
    std::int64_t _sequence = 0;
    std::int64_t _inputEpoch = 0;
    bool _retired = false;
    std::map<std::int64_t, Pending> _pending;
    std::map<SceneWorldHostOperation, std::int64_t> _latestSequence;
};
