#pragma once

#include "base/async/scheduler.h"
#include "base/async/single_flight.h"
#include "features/islands/controllers/my_islands_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandsRepository;
struct IslandMembership;
struct IslandSummary;

// The signed-in user's islands and the first pages of the user's archipelago graph, kept current.
// Other features patch the held list after their own writes (applyMembership, applyIslandName,
// applyDefaultIsland) so that the panels change at once. A refresh or patch supersedes the work
// in flight through one generation counter; superseded results are dropped.
class MyIslandsController final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<async::Millis()>;

    // An island list read this long ago or longer is stale.
    static constexpr async::Millis staleAfter{30000};

    // A missing clock means the system's monotonic clock.
    explicit MyIslandsController(std::shared_ptr<IslandsRepository> repository, Clock now = {});
    ~MyIslandsController() override;

    [[nodiscard]] const MyIslandsState &state() const { return _state; }

    // Always a new refresh: the island list and the first archipelago page, read in parallel.
    // Completes when it has finished or was superseded; fails only with an error that is not an
    // ApiFailure.
    async::SharedFuture<void> refresh();
    // The refresh in flight; else a refresh when no list was read yet or the last read is stale;
    // else nothing to do.
    async::SharedFuture<void> refreshIfStale();
    // The next archipelago page, merged into the held graph. Refused unless ready with a further
    // page and neither refreshing nor loading more. An expired cursor starts the full refresh.
    async::SharedFuture<void> loadMoreArchipelago();

    // Inserts or replaces the user's island after a join, share-link accept or onboarding.
    void applyMembership(const IslandSummary &island, const IslandMembership &membership);
    void applyIslandName(const QString &islandId, const QString &name);
    void applyDefaultIsland(const QString &islandId);

    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

signals:
    void changed();

private:
    QCoro::Task<void> runRefresh();
    QCoro::Task<void> runLoadMore();
    void setState(MyIslandsState state);
    // After a local patch: ready, nothing in flight, no failures.
    void publishPatched(QList<IslandMembershipSummary> islands, ArchipelagoSummary archipelago);

    std::shared_ptr<IslandsRepository> _repository;
    Clock _now;
    MyIslandsState _state;
    bool _disposed = false;
    quint64 _generation = 0;
    std::optional<async::Millis> _lastSuccessfulRead;
    bool _archipelagoReadOnce = false;
    async::SingleFlight<void> _refreshes;
};
