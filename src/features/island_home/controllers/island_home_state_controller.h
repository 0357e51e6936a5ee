#pragma once

#include "features/island_home/domain/island_home_state.h"
#include "base/async/subscription.h"
#include "features/islands/domain/island_member.h"
#include "features/islands/controllers/my_islands_state.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class SessionController;
class MyIslandsController;

// Resolves one island page: the session and (when the island is not the default island) the
// user's island list decide whether the user may enter; a ready resolution then waits for the
// island snapshot. `state()` is what the page shows. A stale snapshot read (the island, the
// resolution or the controller changed meanwhile) is dropped by a generation counter.
class IslandHomeStateController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<SessionController> session;
        std::shared_ptr<MyIslandsController> myIslands; // null: read through loadMemberships
        // Reads the user's islands when there is no my-islands controller; null: none can be read.
        std::function<QCoro::Task<QList<IslandMembershipSummary>>()> loadMemberships;
        // Reads the island snapshot and gives the viewer's membership in it; a thrown ApiFailure
        // decides the panel. Null: the home needs no snapshot before it shows.
        std::function<QCoro::Task<MyIslandMembership>(QString islandId)> loadSnapshot;
        // Called when the shown state turns forbidden (the authoring workspace is dropped).
        std::function<void()> onForbidden;
        // Keeps the shared island list alive for as long as this home lives.
        async::Subscription myIslandsLink;
    };

    IslandHomeStateController(QString islandId, Dependencies dependencies);
    ~IslandHomeStateController() override;

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const IslandHomeState &resolved() const { return _resolved; }
    [[nodiscard]] const IslandHomeState &state() const { return _shown; }

    // The user's role on the island: from the snapshot the ready home was admitted with, else
    // from the island list read for it (the default island's entry reads no list); none before
    // either was read.
    [[nodiscard]] std::optional<QString> roleOnIsland() const;

    // The panels' retry: a ready resolution reads the snapshot again, a panel of the island list
    // reads the list again, any other resolves the session again.
    void retry();

signals:
    void changed();

private:
    void recompute();
    void startSnapshot();
    QCoro::Task<void> readSnapshot(quint64 generation);
    void publish();
    void startMemberships();
    QCoro::Task<void> readMemberships(quint64 generation);
    QCoro::Task<void> confirmSharedList();

    QString _islandId;
    Dependencies _dependencies;
    IslandHomeState _resolved;
    IslandHomeSnapshotOutcome _snapshot;
    std::optional<MyIslandMembership> _snapshotMembership; // of the last snapshot read that succeeded
    std::optional<QString> _snapshotUserId;                // whom the snapshot was read for
    IslandHomeState _shown;
    bool _snapshotStarted = false;
    quint64 _generation = 0;
    bool _myIslandsRequested = false;
    // The shared list was read after this home opened (or already held the island): only then
    // may its lack of the island give forbidden.
    bool _sharedListConfirmed = false;
    std::optional<MyIslandsState> _memberships; // read through loadMemberships
    quint64 _membershipsGeneration = 0;
};
