#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/monitoring/voice_room_entry_telemetry.h"
#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class VoiceRoomsForcedMoveCoordinator;
class VoiceRoomsRepository;
class VoiceRoomsRestMutationCoordinator;
class VoiceRoomsRuntimeRecoveryCoordinator;
class VoiceRuntime;

// Puts the signed-in member into one voice room at a time on the app-wide voice runtime and keeps
// the service and the runtime in agreement: entry (authorise, connect, microphone on or listening
// only), leave and the rollback of a half-done entry, automatic recovery and the manual resumes,
// and forced moves (through its recovery and forced-move coordinators).
//
// One entry at a time (the same room joins it, another is refused) and none while a leave runs;
// every operation that starts or ends a membership takes a new entry generation and drops its
// result once a newer one exists, except the rollback's service leave, which is always sent so
// that the service forgets an abandoned attempt. Service and runtime failures become state, never
// exceptions.
class VoiceRoomsRuntimeSessionCoordinator final
    : public std::enable_shared_from_this<VoiceRoomsRuntimeSessionCoordinator> {
public:
    using EntryTelemetry = std::function<QCoro::Task<void>(VoiceRoomEntryTelemetry)>;
    static constexpr async::Millis backgroundSyncDelay{180};

    struct Dependencies {
        std::shared_ptr<VoiceRoomsRepository> repository;
        // Entry through the enter call; without it entries take the legacy join-and-grant path.
        std::shared_ptr<VoiceRoomsRepository> entryRepository;
        std::shared_ptr<VoiceRuntime> runtime;
        std::shared_ptr<async::Scheduler> scheduler;
        std::shared_ptr<VoiceRoomsRestMutationCoordinator> restMutations;
        VoiceRoomsControllerHooks hooks;
        EntryTelemetry reportEntry; // may be empty
        std::function<QString()> attemptIds; // generateVoiceRoomEntryAttemptId by default
    };

    // Builds the recovery coordinator (subscribed to the runtime's statuses at once) and the
    // forced-move coordinator.
    static std::shared_ptr<VoiceRoomsRuntimeSessionCoordinator> create(Dependencies dependencies);
    ~VoiceRoomsRuntimeSessionCoordinator();

    // True when the member is in the room (ready or listening only).
    QCoro::Task<bool> enterRoom(QString roomId, std::optional<QString> password = std::nullopt);
    // True when the member left; false when another leave runs, it was superseded or refused.
    QCoro::Task<bool> leaveRoom(QString roomId);
    QCoro::Task<bool> recoverRuntimeAuthorization(QString roomId);
    QCoro::Task<bool> resumeRuntime(QString roomId);
    QCoro::Task<bool> resumeAuthorizedRuntime(std::optional<QString> participantIdentity, QString roomId);
    // The legacy entry: join, then a grant and the connect.
    QCoro::Task<bool> requestToken(QString roomId, std::optional<QString> password = std::nullopt);
    QCoro::Task<bool> handleForcedMove(QString sourceRoomId, QString memberId, QString targetRoomId);
    void cancelForcedMoveForManualAction(const QString &roomId);

    // The room whose last entry the service refused (a password, a full room).
    [[nodiscard]] std::optional<QString> entryFailureRoomId() const { return _entryFailureRoomId; }
    // The member asked to leave the room and has not entered or resumed it since: whatever the
    // service answered, nothing automatic puts the member back.
    [[nodiscard]] bool isRoomLeftByMember(const QString &roomId) const { return _leftRooms.contains(roomId); }

    void dispose();
    void resetForSession();
    // Leaves the room the member is in at the service, without waiting for the answer.
    void leaveEnteredRoomInBackground();

private:
    struct InFlight {
        QString roomId;
        async::SharedFuture<bool> future;
    };
    class EntryAttempt;

    explicit VoiceRoomsRuntimeSessionCoordinator(Dependencies dependencies);

    QCoro::Task<bool> runEntry(quint64 generation, QString roomId, std::optional<QString> password);
    void reportEntryTelemetry(const VoiceRoomEntryTelemetry &telemetry);

    QCoro::Task<bool> leaveRoomWithCleanup(QString roomId);
    QCoro::Task<bool> runLeave(QString roomId);
    QCoro::Task<void> rollbackEntry(bool disconnect, QString entryAttemptId, quint64 generation, QString roomId);
    QCoro::Task<void> rollbackJoinedRoom(QString roomId, bool connectStarted, quint64 generation);

    QCoro::Task<bool> recoverAuthorizedRuntime(QString roomId, VoiceRoomsState state);
    QCoro::Task<void> requestGrantAndConnect(QString roomId, quint64 generation, std::function<void()> onConnecting);
    [[nodiscard]] bool authorityConfirmsActiveParticipant(const VoiceRoomsState &state, const QString &roomId,
                                                          const std::optional<QString> &participantIdentity = std::nullopt) const;
    void writeResumeRuntimeError(const QString &roomId, const VoiceRoomsState &fallback, QString message,
                                 bool automaticRecoveryAllowed = true);
    void writeResumeFailure(quint64 generation, const QString &roomId, const VoiceRoomsState &fallback,
                            const std::exception_ptr &error, bool reauthorising);

    void scheduleBackgroundSync(quint64 generation);
    QCoro::Task<void> runBackgroundSync();
    [[nodiscard]] bool current(quint64 generation) const { return generation == _generation; }
    [[nodiscard]] bool transitionBlocked() const { return _entry.has_value() || _leave.has_value(); }

    Dependencies _d;
    std::shared_ptr<VoiceRoomsRuntimeRecoveryCoordinator> _recovery;
    std::shared_ptr<VoiceRoomsForcedMoveCoordinator> _forcedMoves;
    quint64 _generation = 0;
    std::optional<InFlight> _entry;
    std::optional<InFlight> _leave;
    async::ScopedTimer _syncTimer;
    std::optional<QString> _entryFailureRoomId;
    QSet<QString> _leftRooms;
    bool _disposed = false;
};
