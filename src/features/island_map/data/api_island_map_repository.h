/*
 * Implements the map repository over a remote source and the token storage, sharing ownership of
 * both and keeping no map between calls, so each fetch asks the source.
 */
#pragma once

#include "features/island_map/domain/island_map_repository.h"

#include <memory>

class AuthTokenStorage;
class IslandMapRemoteDataSource;

class ApiIslandMapRepository final : public IslandMapRepository {
public:
    ApiIslandMapRepository(std::shared_ptr<IslandMapRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);
    QCoro::Task<IslandMap> fetchIslandMap() override;

private:
    std::shared_ptr<IslandMapRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
