#pragma once

#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "core/network/api_failure.h"
#include "features/islands/domain/island_activity.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class IslandActivitiesRepository;

// The feed body chooses its text by this order.
enum class IslandActivitiesStatus { loading, ready, empty, offline, forbidden, notFound, error };

struct IslandActivitiesState final {
    IslandActivitiesStatus status = IslandActivitiesStatus::loading;
    QList<IslandActivity> activities;         // empty unless ready
    std::optional<ApiFailure> failure;        // in the four failure statuses
    std::optional<ApiFailure> refreshFailure; // a failed refresh while content stayed
    bool isRefreshing = false;

    [[nodiscard]] bool showsContent() const
    {
        return status == IslandActivitiesStatus::ready || status == IslandActivitiesStatus::empty;
    }
    [[nodiscard]] IslandActivitiesState asRefreshing() const;
    [[nodiscard]] IslandActivitiesState withRefreshFailure(ApiFailure failure) const;
    // offline, forbidden, notFound by kind; error otherwise.
    [[nodiscard]] static IslandActivitiesState forFailure(ApiFailure failure);
    // ready, or empty for an empty list.
    [[nodiscard]] static IslandActivitiesState withActivities(QList<IslandActivity> activities);
};

// The activity feed of one island: its own read of the service, or the activities of a snapshot.
class IslandActivitiesController final : public QObject {
    Q_OBJECT

public:
    IslandActivitiesController(QString islandId, std::shared_ptr<IslandActivitiesRepository> repository);
    ~IslandActivitiesController() override;

    [[nodiscard]] const IslandActivitiesState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // Joins the read in flight; otherwise starts one.
    async::SharedFuture<void> refresh();
    // Supersedes a read in flight and shows these activities at once.
    void replaceFromSnapshot(QList<IslandActivity> activities);
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> runRefresh(quint64 generation);
    void setState(IslandActivitiesState state);

    QString _islandId;
    std::shared_ptr<IslandActivitiesRepository> _repository;
    IslandActivitiesState _state;
    bool _disposed = false;
    quint64 _generation = 0;
    async::SingleFlight<void> _refreshes;
};
