#pragma once

#include "features/islands/domain/islands_repository.h"

#include <memory>

class AuthTokenStorage;
class IslandsRemoteDataSource;

// Islands through the stored access token. Each operation checks after its call, success or
// failure, that the signed-in principal is still the one it started with (AUTH_CONTEXT_CHANGED
// otherwise). Nothing is retried here.
class ApiIslandsRepository final : public IslandsRepository {
public:
    ApiIslandsRepository(std::shared_ptr<IslandsRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<QList<IslandMembershipSummary>> fetchMyIslands() override;
    QCoro::Task<ArchipelagoPage> fetchArchipelagoPage(ArchipelagoPageRequest request) override;
    QCoro::Task<IslandSnapshot> fetchIslandSnapshot(QString islandId) override;
    QCoro::Task<IslandWriteResult> createIsland(IslandCreateRequest request) override;
    QCoro::Task<IslandWriteResult> joinIsland(QString inviteCode) override;
    QCoro::Task<IslandWriteResult> updateIsland(QString islandId, QString name) override;

private:
    std::shared_ptr<IslandsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
