#pragma once

#include "features/island_growth/domain/island_growth.h"

#include <memory>

class AuthTokenStorage;
class IslandGrowthRemoteDataSource;

// Growth through the stored access token; a change of the signed-in principal during the read
// fails it with AUTH_CONTEXT_CHANGED.
class ApiIslandGrowthRepository final : public IslandGrowthReader {
public:
    ApiIslandGrowthRepository(std::shared_ptr<IslandGrowthRemoteDataSource> remote,
                              std::shared_ptr<AuthTokenStorage> tokens);
    QCoro::Task<IslandGrowthProfile> fetchGrowth(QString islandId) override;

private:
    std::shared_ptr<IslandGrowthRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
