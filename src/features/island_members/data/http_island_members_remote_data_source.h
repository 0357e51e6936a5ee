#pragma once

#include "features/island_members/data/island_members_remote_data_source.h"

#include <memory>

class VantrelApiClient;

// Members over the API client. A decoding problem becomes INVALID_API_DATA carrying the decoder's
// English message; API failures pass through unchanged.
class HttpIslandMembersRemoteDataSource final : public IslandMembersRemoteDataSource {
public:
    explicit HttpIslandMembersRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<IslandMembersDto> getMembers(Supplier supplier, QString islandId, std::optional<QString> cursor) override;
    QCoro::Task<MyIslandMembershipDto> getMyMembership(Supplier supplier, QString islandId) override;
    QCoro::Task<IslandMemberUpdateResultDto> updateMember(Supplier supplier, QString islandId, QString memberId,
                                                          std::optional<QString> nickname,
                                                          std::optional<QString> role) override;

    // "/islands/{id}/members", the id URI-component encoded.
    [[nodiscard]] static QString membersPath(const QString &islandId);

private:
    std::shared_ptr<VantrelApiClient> _api;
};
