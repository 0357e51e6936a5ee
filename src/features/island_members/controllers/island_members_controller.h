#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "features/island_members/controllers/island_members_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class IslandMembersRepository;

// The members of one island, the viewer's membership and live presence, fed by its own reads,
// island snapshots, realtime presence, paging and member edits. At most one refresh is in flight
// and at most one edit runs; refreshes asked for during an edit collapse into one that runs after
// it. Results of superseded work are dropped by the generation counter.
class IslandMembersController final : public QObject {
    Q_OBJECT

public:
    IslandMembersController(QString islandId, std::shared_ptr<IslandMembersRepository> repository,
                            std::shared_ptr<async::Scheduler> scheduler);
    ~IslandMembersController() override;

    [[nodiscard]] const IslandMembersState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] bool canLoadMore() const { return _cursor.has_value(); }
    [[nodiscard]] bool isLoadingMore() const { return _pageLoadGeneration == _generation && _pageLoadGeneration; }
    [[nodiscard]] int activeDisplayMemberCount() const;

    // Completes when the refresh (or the one queued behind an edit) has finished. Joins a
    // refresh in flight.
    async::SharedFuture<void> refresh();
    // Appends the next page; members already listed are replaced in place.
    QCoro::Task<void> loadMore();
    void replaceFromSnapshot(QList<IslandMember> members, MyIslandMembership membership,
                             QList<IslandMemberPresence> presence, std::optional<QDateTime> presenceSnapshotAt);
    // True when the presence was taken or already covered, false when refused.
    bool applyPresence(IslandMemberPresence presence);
    // True when the service accepted the change.
    QCoro::Task<bool> updateMember(QString memberId, std::optional<QString> nickname, std::optional<QString> role);

    void resetForSession();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> runRefresh(quint64 generation);
    QCoro::Task<void> runLoadMore();
    QCoro::Task<bool> runEdit(QString memberId, std::optional<QString> nickname, std::optional<QString> role);
    async::SharedFuture<void> queueRefresh();
    void endEdit(const std::shared_ptr<int> &token);
    void dropPendingWork();
    void setState(IslandMembersState state);
    void schedulePresenceExpiry();
    [[nodiscard]] bool editRunning() const { return _editToken != nullptr; }

    QString _islandId;
    std::shared_ptr<IslandMembersRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    IslandMembersState _state;
    bool _disposed = false;
    std::shared_ptr<int> _editToken; // a fresh object per edit; null while none runs
    std::optional<async::SharedPromise<void>> _queuedRefresh;
    async::ScopedTimer _presenceTimer;
    quint64 _presenceToken = 0;
    async::SingleFlight<void> _refreshes;
    quint64 _generation = 0;
    std::optional<QString> _cursor;
    std::optional<quint64> _pageLoadGeneration;
};
