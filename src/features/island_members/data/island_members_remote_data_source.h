/*
 * Declares the member requests as an interface, with the token supplier passed per call so that
 * the caller can check the same supplier afterwards.
 */
#pragma once

#include "features/island_members/data/island_member_dtos.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The members endpoints: paths, bodies and decoding.
class IslandMembersRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~IslandMembersRemoteDataSource() = default;

    // Parameters are taken by value: a coroutine keeps them in its own frame, so the caller's
    // originals may go away while it is suspended.
    virtual QCoro::Task<IslandMembersDto> getMembers(Supplier supplier, QString islandId, std::optional<QString> cursor) = 0;
    virtual QCoro::Task<MyIslandMembershipDto> getMyMembership(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<IslandMemberUpdateResultDto> updateMember(Supplier supplier, QString islandId, QString memberId,
                                                                  std::optional<QString> nickname,
                                                                  std::optional<QString> role) = 0;
};
