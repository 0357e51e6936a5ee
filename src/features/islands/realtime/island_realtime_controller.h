#pragma once

#include "base/async/subscription.h"
#include "core/realtime/realtime_status.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/islands/domain/island_refresh_target.h"
#include "shared/json/json_fwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IslandSnapshotRecoveryCoordinator;
class RealtimeService;
struct RealtimeEvent;

// While an island is open, turns the realtime events of "user:<id>" and "island:<id>" into refresh
// targets (debounced elsewhere), feeds each event's island revision to the snapshot recovery,
// forwards scene versions to the scene, and handles presence, text chat, growth signatures and
// forced voice-room moves directly. A reconnection asks for a snapshot recovery.
class IslandRealtimeController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        QString islandId;
        QString userId;
        std::shared_ptr<RealtimeService> realtimeService;
        std::shared_ptr<IslandSnapshotRecoveryCoordinator> snapshotRecovery;
        std::function<void(const IslandRefreshTargetSet &)> enqueueRefresh;
        std::function<void(std::int64_t)> onSceneVersionObserved;
        std::function<std::optional<std::int64_t>()> readSceneVersion;
        // The event data of "voiceRoom.participant.moved"; true when the move was handled.
        std::function<bool(const Json &)> onVoiceRoomParticipantMoved;
        std::function<void(std::optional<QString> buildingId)> onTextChatChanged;
        std::function<bool(const Json &)> onPresenceUpdated;
        std::function<void(const IslandGrowthSignatureFormedHint &)> onGrowthSignatureFormed;
    };

    // The targets a full snapshot does not cover, in their order.
    [[nodiscard]] static IslandRefreshTargetSet uncoveredTargets();
    // The event table: the targets of an event name, none for a name outside it.
    [[nodiscard]] static std::optional<IslandRefreshTargetSet> refreshTargetsForEvent(const QString &name);
    [[nodiscard]] static std::optional<IslandGrowthSignatureFormedHint> parseGrowthSignatureHint(const Json &data);

    // Subscribes and starts the service in a microtask of `scheduler`.
    IslandRealtimeController(Dependencies dependencies, async::Scheduler &scheduler, QObject *parent = nullptr);
    ~IslandRealtimeController() override;

    void dispose();
    [[nodiscard]] std::optional<qint64> committedRevision() const;

signals:
    void changed();

private:
    void _start();
    void _handleEvent(const RealtimeEvent &event);
    void _relayRealtimeState();
    bool _dispatchParticipantMove(const RealtimeEvent &event);
    bool _dispatchPresence(const Json &data);
    bool _dispatchTextChatChanged(const RealtimeEvent &event);
    void _dispatchGrowthSignature(const RealtimeEvent &event);
    [[nodiscard]] std::optional<QString> _eventUserId(const std::optional<Json> &data) const;
    [[nodiscard]] QString _userChannel() const;
    [[nodiscard]] QString _islandChannel() const;

    Dependencies _d;
    bool _disposed = false;
    bool _subscribed = false;
    bool _hasConnectedBefore = false;
    RealtimeConnectionStatus _lastRealtimeStatus = RealtimeConnectionStatus::disconnected;
    QMetaObject::Connection _eventConnection;
    QMetaObject::Connection _statusConnection;
    QMetaObject::Connection _recoveryConnection;
};
