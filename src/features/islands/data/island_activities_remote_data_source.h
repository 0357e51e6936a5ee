/*
 * Defines the interface for reading an island's activity feed and its HTTP implementation, so that
 * callers can depend on the abstract class alone.
 */
#pragma once

#include "features/islands/data/island_activity_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ApiAccessTokenSupplier;
class VantrelApiClient;

// The activity feed endpoint. A decoding problem is INVALID_ISLAND_ACTIVITY_DATA.
class IslandActivitiesRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    // Virtual so that deleting an implementation through a base pointer runs its own destructor.
    virtual ~IslandActivitiesRemoteDataSource() = default;
    virtual QCoro::Task<IslandActivityListDto> getActivities(Supplier supplier, QString islandId) = 0;
};

// GET /islands/{id}/activities?limit=30.
class HttpIslandActivitiesRemoteDataSource final : public IslandActivitiesRemoteDataSource {
public:
    // The client must not be null; getActivities uses it without a check.
    explicit HttpIslandActivitiesRemoteDataSource(std::shared_ptr<VantrelApiClient> api);
    QCoro::Task<IslandActivityListDto> getActivities(Supplier supplier, QString islandId) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
};
