/*
 * Runs each member operation as one remote call bound to one token supplier, then converts the
 * decoded answer to its domain value. The same supplier goes to the request and to
 * whilePrincipalCurrent, so the check concerns the principal the request was made for. A failed
 * call or check leaves by exception, before the conversion.
 */
#include "features/island_members/data/api_island_members_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_members/data/island_members_remote_data_source.h"

ApiIslandMembersRepository::ApiIslandMembersRepository(std::shared_ptr<IslandMembersRemoteDataSource> remote,
                                                       std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandMembersPage> ApiIslandMembersRepository::fetchMembersPage(QString islandId,
                                                                            std::optional<QString> cursor)
{
    // The local copy keeps the data source alive across the await, even if this repository is
    // destroyed meanwhile.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandMembersDto dto = co_await whilePrincipalCurrent(supplier, remote->getMembers(supplier, islandId, cursor));
    co_return IslandMembersPage{dto.toDomain(), dto.nextCursor};
}

QCoro::Task<MyIslandMembership> ApiIslandMembersRepository::fetchMyMembership(QString islandId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MyIslandMembershipDto dto = co_await whilePrincipalCurrent(supplier, remote->getMyMembership(supplier, islandId));
    co_return dto.toDomain();
}

QCoro::Task<IslandMember> ApiIslandMembersRepository::updateMember(QString islandId, QString memberId,
                                                                   std::optional<QString> nickname,
                                                                   std::optional<QString> role)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandMemberUpdateResultDto dto =
        co_await whilePrincipalCurrent(supplier, remote->updateMember(supplier, islandId, memberId, nickname, role));
    // The returned member comes from the service's answer, not from the values that were sent.
    co_return dto.toDomain();
}
