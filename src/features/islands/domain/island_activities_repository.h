#pragma once

#include "features/islands/domain/island_activity.h"

#include <QString>

#include <qcoro/qcorotask.h>

// The recent activity feed of an island. Failures are ApiFailure.
class IslandActivitiesRepository {
public:
    virtual ~IslandActivitiesRepository() = default;
    [[nodiscard]] virtual QCoro::Task<IslandActivityList> fetchActivities(QString islandId) = 0;
};
