#pragma once

#include "features/island_members/domain/island_members_repository.h"

#include <memory>

class AuthTokenStorage;
class IslandMembersRemoteDataSource;

// Members through the stored access token. Each operation checks after its call, success or
// failure, that the signed-in principal is still the one it started with.
class ApiIslandMembersRepository final : public IslandMembersRepository {
public:
    ApiIslandMembersRepository(std::shared_ptr<IslandMembersRemoteDataSource> remote,
                               std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<IslandMembersPage> fetchMembersPage(QString islandId, std::optional<QString> cursor) override;
    QCoro::Task<MyIslandMembership> fetchMyMembership(QString islandId) override;
    QCoro::Task<IslandMember> updateMember(QString islandId, QString memberId, std::optional<QString> nickname,
                                           std::optional<QString> role) override;

private:
    std::shared_ptr<IslandMembersRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
