#pragma once

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_retry_state.h"
#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneMutationCoordinator;
class VoiceRoomsRepository;
class VoiceRuntime;

// The voice rooms of one island: reads the list, takes rooms from island snapshots, and carries out
// the user's entries, leaves, creations and edits. Failures become state (the action failure),
// never exceptions to the views.
//
// A room counts as entered once the service accepted the entry (POST /voice-rooms/{id}/enter
// answered) and, with the app's voice runtime and a conferencing grant, the runtime joined the
// granted room; its id is the state's runtime room id. A join the runtime refuses leaves the entry
// again with the runtime's message as the action failure. Leaving tells the service, ends the call
// and forgets that room. The state mirrors the runtime's status.
//
// One entry at a time (a second call for the same room joins the first, one for another room is
// refused) and none while a leave runs; one creation or edit at a time. Creating a room and
// moving, turning or reskinning one are scene writes: with the island's scene-mutation
// coordinator they take its pipeline (the plain request on a legacy island, the idempotent
// versioned one otherwise). Every result is dropped when a newer action, a session reset or
// disposal superseded it.
class VoiceRoomsController final : public QObject {
    Q_OBJECT

public:
    // Fresh entry attempt ids (UUID v4 text); a random one by default.
    using AttemptIds = std::function<QString()>;
    // Refreshes what shows the rooms elsewhere (the island's scene) after a room changed; its
    // failures are logged and never reach the action.
    using RefreshHook = std::function<QCoro::Task<void>()>;
    static constexpr char device[] = "windows";

    VoiceRoomsController(QString islandId, std::shared_ptr<VoiceRoomsRepository> repository,
                         std::shared_ptr<SceneMutationCoordinator> coordinator = {}, RefreshHook refreshHook = {},
                         AttemptIds attemptIds = {}, std::shared_ptr<VoiceRuntime> runtime = {});
    ~VoiceRoomsController() override;

    [[nodiscard]] const VoiceRoomsState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    // The room whose latest entry the service refused (a wrong or missing password, a full room);
    // none once disposed.
    [[nodiscard]] std::optional<QString> entryFailureRoomId() const;

    // The first page of rooms; joins a refresh in flight unless forced (which supersedes it).
    async::SharedFuture<void> refresh(bool force = false);
    QCoro::Task<void> replaceFromSnapshot(QList<VoiceRoom> rooms, bool hasMore);
    // True when the service accepted the entry (or the user is in the room already).
    QCoro::Task<bool> enterRoom(QString roomId, std::optional<QString> password = std::nullopt);
    // The room counts as left whatever the service answers.
    QCoro::Task<void> leave(QString roomId);
    // False when refused (not loaded yet, another change running) or rejected (then with the
    // action failure); errors that are no ApiFailure propagate.
    QCoro::Task<bool> createRoom(VoiceRoomPlacement placement);
    QCoro::Task<bool> updateRoom(VoiceRoomUpdate update);

    // A new signed-in principal: everything in flight is dropped and the state starts loading.
    void resetForSession();
    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

signals:
    void changed();

private:
    struct Pending {
        QString roomId;
        async::SharedFuture<bool> future;
    };
    struct PendingLeave {
        QString roomId;
        async::SharedFuture<void> future;
    };

    QCoro::Task<void> runRefresh(quint64 generation);
    QCoro::Task<bool> runEntry(quint64 generation, QString roomId, std::optional<QString> password);
    QCoro::Task<void> runLeave(quint64 session, QString roomId);
    // Joins the granted conferencing room; false (with the action failure) when the runtime refused.
    QCoro::Task<bool> connectRuntime(quint64 generation, QString roomId, QString attemptId, VoiceRoomEntryResult result);
    QCoro::Task<bool> runChange(VoiceRoomAction action, std::optional<QString> roomId,
                                std::function<QCoro::Task<VoiceRoom>()> write);
    // Through the coordinator's pipeline, retried with the same key when its context was kept.
    [[nodiscard]] std::function<QCoro::Task<VoiceRoom>()> sceneWrite(QString actionId,
                                                                     std::function<QCoro::Task<VoiceRoom>()> legacy,
                                                                     SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual);
    void setState(VoiceRoomsState state);
    // After an entry, a leave or a change the service accepted: the list read anew, and the hook.
    void syncAfterAction();

    QString _islandId;
    std::shared_ptr<VoiceRoomsRepository> _repository;
    std::shared_ptr<SceneMutationCoordinator> _coordinator;
    SceneMutationRetryState _retryState;
    RefreshHook _refreshHook;
    AttemptIds _attemptIds;
    std::shared_ptr<VoiceRuntime> _runtime;
    async::Subscription _runtimeStatus;
    VoiceRoomsState _state;
    bool _disposed = false;
    bool _changing = false;
    std::optional<QString> _entryFailureRoomId;
    std::optional<async::SharedFuture<void>> _refreshInFlight;
    std::optional<Pending> _entry;
    std::optional<PendingLeave> _leaving;
    quint64 _refreshGeneration = 0;
    quint64 _entryGeneration = 0;
    quint64 _sessionGeneration = 0;
};
