#pragma once

#include "features/island_growth/data/island_growth_dto.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class VantrelApiClient;

class IslandGrowthRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~IslandGrowthRemoteDataSource() = default;
    virtual QCoro::Task<IslandGrowthProfileDto> fetchGrowth(Supplier supplier, QString islandId) = 0;
};

// GET /islands/{id}/growth, conditionally: the last ETag and value of every island read are kept,
// so an unchanged island costs a 304 without a body. Both belong to the signed-in principal that
// read them: a read for another principal clears them all first, and an answer that arrives after
// a change is dropped (the provider also builds a new data source whenever the principal changes).
// Contract breaches are INVALID_ISLAND_GROWTH_DATA.
class HttpIslandGrowthRemoteDataSource final : public IslandGrowthRemoteDataSource {
public:
    explicit HttpIslandGrowthRemoteDataSource(std::shared_ptr<VantrelApiClient> api);
    QCoro::Task<IslandGrowthProfileDto> fetchGrowth(Supplier supplier, QString islandId) override;

private:
    struct CachedGrowth {
        std::optional<QString> entityTag;
        std::optional<IslandGrowthProfileDto> value;
    };

    std::shared_ptr<VantrelApiClient> _api;
    std::optional<QString> _principal; // whose answers the cache holds
    QHash<QString, CachedGrowth> _cache;
};
