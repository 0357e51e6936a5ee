#pragma once

#include "base/async/shared_future.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_session_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class SceneMutationCoordinator;
class VoiceListeningPreferences;
class VoiceRoomsParticipantAudioCoordinator;
class VoiceRoomsRepository;
class VoiceRoomsRestMutationCoordinator;
class VoiceRoomsRuntimeDeviceCoordinator;
class VoiceRuntime;

// The voice rooms of one island: reads and pages the list, takes rooms from island snapshots,
// brings the runtime in line with every list it takes as the truth, and hands every user action to
// one of four coordinators (entry, leave, recovery and forced moves; room changes; microphone and
// devices; listening preferences). Actions resolve to a boolean and write their failures into the
// state; they never throw into a view. Every list read and every reset takes a new generation,
// and a result of an older one is dropped, as is a list read that overlapped an entry, a leave, a
// forced move or a runtime change.
class VoiceRoomsController final : public QObject {
    Q_OBJECT

public:
    // Refreshes what shows the rooms elsewhere (the island's scene, members and activities);
    // failures are logged and never reach the action.
    using RefreshHook = std::function<QCoro::Task<void>()>;

    struct Dependencies {
        QString islandId;
        std::shared_ptr<VoiceRoomsRepository> repository;
        std::shared_ptr<VoiceRuntime> runtime;
        std::shared_ptr<async::Scheduler> scheduler;
        RefreshHook refreshHook;                                          // may be empty
        std::shared_ptr<VoiceListeningPreferences> listeningPreferences; // may be null
        VoiceRoomsRuntimeSessionCoordinator::EntryTelemetry reportEntry;  // may be empty
        std::shared_ptr<SceneMutationCoordinator> sceneMutations;         // may be null
        std::function<QString()> attemptIds;                              // fresh UUID v4 text by default
    };

    explicit VoiceRoomsController(Dependencies dependencies);
    ~VoiceRoomsController() override;

    [[nodiscard]] const VoiceRoomsState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _d.islandId; }
    [[nodiscard]] bool canLoadMore() const { return _nextCursor.has_value(); }
    [[nodiscard]] bool isLoadingMore() const { return _loadingMoreGeneration == _generation; }
    [[nodiscard]] const VoiceRoomFailure &loadMoreFailure() const { return _loadMoreFailure; }
    // The room whose latest entry the service refused (a wrong or missing password, a full room);
    // none once disposed.
    [[nodiscard]] std::optional<QString> entryFailureRoomId() const;
    // The member asked to leave this room and has not entered or resumed it since; an automatic
    // resume must not put them back, whatever the service answered.
    [[nodiscard]] bool isRoomLeftByMember(const QString &roomId) const;
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // The first page of rooms; joins a refresh in flight unless forced (which supersedes it).
    async::SharedFuture<void> refresh(bool force = false);
    QCoro::Task<void> loadMore();
    QCoro::Task<void> replaceFromSnapshot(QList<VoiceRoom> rooms, bool hasMore);

    QCoro::Task<bool> enterRoom(QString roomId, std::optional<QString> password = std::nullopt);
    // Cancels a pending forced move for this manual action, then leaves.
    QCoro::Task<bool> leave(QString roomId);
    QCoro::Task<bool> resumeRuntime(QString roomId);
    QCoro::Task<bool> resumeAuthorizedRuntime(std::optional<QString> participantIdentity, QString roomId);
    // "voiceRoom.participant.moved" for the signed-in member.
    QCoro::Task<bool> handleForcedMove(QString sourceRoomId, QString memberId, QString targetRoomId);

    QCoro::Task<bool> toggleMic(QString roomId);
    QCoro::Task<bool> selectAudioInputDevice(QString roomId, QString deviceId);
    QCoro::Task<bool> refreshAudioInputs(QString roomId);
    QCoro::Task<void> setRemoteParticipantVolume(QString participantIdentity, double volume);
    QCoro::Task<void> setRemoteParticipantMuted(QString participantIdentity, bool muted);
    // The signed-in user whose saved listening volumes apply; a new owner drops every listening
    // preference and restores that owner's saved volumes for the participants present.
    void configurePreferenceOwner(std::optional<QString> owner);

    QCoro::Task<bool> createRoom(VoiceRoomPlacement placement);
    QCoro::Task<bool> updateRoom(VoiceRoomUpdate update);
    QCoro::Task<bool> moveParticipant(QString memberId, QString roomId, QString targetVoiceRoomId);
    QCoro::Task<bool> setGlobalMute(QString memberId, bool muted, QString roomId);

    // A new signed-in principal: everything in flight is dropped and the state starts loading.
    void resetForSession();
    // The island was left while the client runs: the member leaves its room at the service too,
    // without waiting, so that the others there stop seeing them in it.
    void leaveEnteredRoomInBackground();
    void dispose();

signals:
    void changed();

private:
    [[nodiscard]] bool alive() const { return !_disposed; }
    void setState(VoiceRoomsState state);
    [[nodiscard]] VoiceRoomsControllerHooks hooks();
    QCoro::Task<void> runRefresh(quint64 generation);
    QCoro::Task<void> applyListedRooms(QList<VoiceRoom> rooms, quint64 generation, std::optional<QString> nextCursor,
                                       bool hasMore);
    QCoro::Task<void> applyRooms(QList<VoiceRoom> rooms, VoiceRoomsState state, quint64 generation);
    QCoro::Task<void> applyMutatedRoom(VoiceRoom room, VoiceRoomsState state);
    void applyEnteredRoomImmediate(const VoiceRoom &room);
    QCoro::Task<bool> refreshAfterAction(VoiceRoomsState state);
    QCoro::Task<void> runRefreshHook();

    Dependencies _d;
    VoiceRoomsState _state;
    std::shared_ptr<VoiceRoomsRestMutationCoordinator> _restMutations;
    std::shared_ptr<VoiceRoomsParticipantAudioCoordinator> _participantAudio;
    std::shared_ptr<VoiceRoomsRuntimeDeviceCoordinator> _runtimeDevices;
    std::shared_ptr<VoiceRoomsRuntimeSessionCoordinator> _runtimeSession;
    bool _disposed = false;
    std::optional<async::SharedFuture<void>> _refreshInFlight;
    quint64 _generation = 0;
    std::optional<QString> _nextCursor;
    std::optional<quint64> _loadingMoreGeneration;
    VoiceRoomFailure _loadMoreFailure;
    bool _listComplete = true;
};

// The rooms with `room` in place of the one of the same id (appended when new), left out when it
// is closed or has a closing time; sorted by id.
[[nodiscard]] QList<VoiceRoom> mergeMutatedVoiceRoom(const QList<VoiceRoom> &rooms, const VoiceRoom &room);
