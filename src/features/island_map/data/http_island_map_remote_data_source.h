#pragma once

#include "features/island_map/data/island_map_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class VantrelApiClient;

class IslandMapRemoteDataSource {
public:
    virtual ~IslandMapRemoteDataSource() = default;
    virtual QCoro::Task<IslandMapDto> getIslandMap(std::shared_ptr<ApiAccessTokenSupplier> supplier) = 0;
};

// GET /users/me/island-map, conditionally. The remembered ETag and map belong to the principal
// they were read for: a read for another principal (or none) starts without them, so one
// account is never answered with another account's map.
class HttpIslandMapRemoteDataSource final : public IslandMapRemoteDataSource {
public:
    using PrincipalReader = std::function<std::optional<QString>()>;

    HttpIslandMapRemoteDataSource(std::shared_ptr<VantrelApiClient> api, PrincipalReader currentPrincipal);

    QCoro::Task<IslandMapDto> getIslandMap(std::shared_ptr<ApiAccessTokenSupplier> supplier) override;

private:
    struct Remembered {
        std::optional<QString> principal;
        std::optional<QString> entityTag;
        std::optional<IslandMapDto> value;
    };

    std::shared_ptr<VantrelApiClient> _api;
    PrincipalReader _currentPrincipal;
    std::shared_ptr<Remembered> _remembered = std::make_shared<Remembered>();
};
