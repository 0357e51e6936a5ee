#pragma once

#include "features/islands/domain/island_activities_repository.h"

#include <memory>

class AuthTokenStorage;
class IslandActivitiesRemoteDataSource;

// The feed through the stored access token, with the principal check after the call.
class ApiIslandActivitiesRepository final : public IslandActivitiesRepository {
public:
    ApiIslandActivitiesRepository(std::shared_ptr<IslandActivitiesRemoteDataSource> remote,
                                  std::shared_ptr<AuthTokenStorage> tokens);
    QCoro::Task<IslandActivityList> fetchActivities(QString islandId) override;

private:
    std::shared_ptr<IslandActivitiesRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
