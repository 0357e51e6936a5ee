#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ApiAccessTokenSupplier;
struct SceneBundleDto;

// One answered read of an island's scene bundle: a new receipt for every answer of the service
// (200 or 304) and the transfer object, the very same object again when the service answered 304.
struct IslandSceneRemoteFetch final {
    std::shared_ptr<const void> receipt;
    std::shared_ptr<const SceneBundleDto> value;
};

// The HTTP read of an island's scene bundle. Failures are ApiFailure.
class IslandSceneRemoteDataSource {
public:
    virtual ~IslandSceneRemoteDataSource() = default;
    [[nodiscard]] virtual QCoro::Task<IslandSceneRemoteFetch> fetchRevalidatedSceneBundle(
        std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, QString islandId) = 0;
    // The data source's account is over: forget every entity tag and keep none from now on.
    virtual void retire() = 0;
};
