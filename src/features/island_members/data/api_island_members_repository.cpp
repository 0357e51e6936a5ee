#include "features/island_members/data/api_island_members_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "features/island_members/data/island_members_remote_data_source.h"

namespace {

std::shared_ptr<ApiAccessTokenSupplier> supplierOver(const std::shared_ptr<AuthTokenStorage> &tokens)
{
    return ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
}

// The call's result only after the currency check; its failure is rethrown after the check, so a
// change of principal during the call surfaces as the supplier's failure.
template <typename T>
QCoro::Task<T> whileCurrent(std::shared_ptr<ApiAccessTokenSupplier> supplier, QCoro::Task<T> work)
{
    auto outcome = co_await async::attempt(std::move(work));
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value();
}

} // namespace

ApiIslandMembersRepository::ApiIslandMembersRepository(std::shared_ptr<IslandMembersRemoteDataSource> remote,
                                                       std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandMembersPage> ApiIslandMembersRepository::fetchMembersPage(QString islandId,
                                                                            std::optional<QString> cursor)
{
    const auto remote = _remote;
    const auto supplier = supplierOver(_tokens);
    const IslandMembersDto dto = co_await whileCurrent(supplier, remote->getMembers(supplier, islandId, cursor));
    co_return IslandMembersPage{dto.toDomain(), dto.nextCursor};
}

QCoro::Task<MyIslandMembership> ApiIslandMembersRepository::fetchMyMembership(QString islandId)
{
    const auto remote = _remote;
    const auto supplier = supplierOver(_tokens);
    const MyIslandMembershipDto dto = co_await whileCurrent(supplier, remote->getMyMembership(supplier, islandId));
    co_return dto.toDomain();
}

QCoro::Task<IslandMember> ApiIslandMembersRepository::updateMember(QString islandId, QString memberId,
                                                                   std::optional<QString> nickname,
                                                                   std::optional<QString> role)
{
    const auto remote = _remote;
    const auto supplier = supplierOver(_tokens);
    const IslandMemberUpdateResultDto dto =
        co_await whileCurrent(supplier, remote->updateMember(supplier, islandId, memberId, nickname, role));
    co_return dto.toDomain();
}
