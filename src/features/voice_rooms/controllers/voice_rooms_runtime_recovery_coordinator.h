#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class VoiceRuntime;

// Mirrors every runtime status into the state (guarded for a global mute) and, when the runtime
// loses the room the member is still listed in, schedules at most two automatic
// re-authorisations per room: 150 ms after the drop, then 1.8 s after the next one. A connected
// status in the room gives the budget back. A room is suppressed (no automatic try) from a leave,
// a terminal authorisation failure or a forced move until it is allowed again.
class VoiceRoomsRuntimeRecoveryCoordinator final {
public:
    static constexpr async::Millis firstDelay{150};
    static constexpr async::Millis secondDelay{1800};
    static constexpr int maxTries = 2;

    using Recover = std::function<QCoro::Task<bool>(QString roomId)>;

    VoiceRoomsRuntimeRecoveryCoordinator(VoiceRoomsControllerHooks hooks, Recover recover,
                                         std::shared_ptr<VoiceRuntime> runtime,
                                         std::shared_ptr<async::Scheduler> scheduler);
    ~VoiceRoomsRuntimeRecoveryCoordinator();

    void allowRoom(const QString &roomId);
    // Also forgets the room's tries and cancels the scheduled recovery, whatever room it is for.
    void suppressRoom(const QString &roomId);
    void resetRoomAttempts(const QString &roomId);
    void dispose();

    [[nodiscard]] bool isSuppressed(const QString &roomId) const { return _suppressed.contains(roomId); }

private:
    void handleStatusUpdate(const VoiceRuntimeStatus &status);
    void scheduleRecoveryIfNeeded(const QString &roomId, const VoiceRuntimeStatus &status);
    void fire(const QString &roomId, int tries);
    [[nodiscard]] bool shouldAttemptRecovery(const VoiceRoomsState &state, const QString &roomId) const;
    void cancelScheduled();

    VoiceRoomsControllerHooks _hooks;
    Recover _recover;
    std::shared_ptr<VoiceRuntime> _runtime;
    std::shared_ptr<async::Scheduler> _scheduler;
    async::Subscription _statusSubscription;
    QHash<QString, int> _tries;
    QSet<QString> _suppressed;
    async::ScopedTimer _timer;
    std::optional<QString> _scheduledRoomId;
    bool _disposed = false;
};
