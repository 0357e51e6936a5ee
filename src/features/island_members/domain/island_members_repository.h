#pragma once

#include "features/islands/domain/island_member.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One page of an island's members, in server order; no cursor means no further page.
struct IslandMembersPage final {
    QList<IslandMember> members;
    std::optional<QString> nextCursor;
};

// The members of one island, the viewer's own membership and member edits. Throws ApiFailure.
class IslandMembersRepository {
public:
    virtual ~IslandMembersRepository() = default;

    virtual QCoro::Task<IslandMembersPage> fetchMembersPage(QString islandId, std::optional<QString> cursor = std::nullopt) = 0;
    virtual QCoro::Task<MyIslandMembership> fetchMyMembership(QString islandId) = 0;
    // Both values are always sent; a null nickname clears it.
    virtual QCoro::Task<IslandMember> updateMember(QString islandId, QString memberId, std::optional<QString> nickname,
                                                   std::optional<QString> role) = 0;
};
