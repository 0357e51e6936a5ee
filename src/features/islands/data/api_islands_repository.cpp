/*
 * Carries out the island reads and writes for the stored sign-in: each operation makes a token
 * supplier, awaits the remote call under the principal check, and returns the answer as a domain
 * value. Renaming validates the name first. No result is kept between calls.
 */
#include "features/islands/data/api_islands_repository.h"

#include "core/network/api_failure.h"
#include "features/islands/data/islands_remote_data_source.h"
#include "core/network/stored_principal_call.h"
#include "features/islands/domain/island_name_rules.h"

ApiIslandsRepository::ApiIslandsRepository(std::shared_ptr<IslandsRemoteDataSource> remote,
                                           std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<QList<IslandMembershipSummary>> ApiIslandsRepository::fetchMyIslands()
{
    // The coroutine holds its own reference, here and in the methods below, so the data source
    // outlasts the wait.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MyIslandsDto dto = co_await whilePrincipalCurrent(supplier, remote->getMyIslands(supplier));
    co_return dto.toDomain();
}

QCoro::Task<ArchipelagoPage> ApiIslandsRepository::fetchArchipelagoPage(ArchipelagoPageRequest request)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // Edges and nodes are paged separately, each with its own cursor and limit; the edge pair
    // comes first, and swapped cursors could go unnoticed by the compiler.
    const ArchipelagoSummaryDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getArchipelagoPage(supplier, request.edgeCursor, request.edgeLimit, request.nodeCursor,
                                             request.nodeLimit));
    co_return dto.toPageDomain();
}

QCoro::Task<IslandSnapshot> ApiIslandsRepository::fetchIslandSnapshot(QString islandId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandSnapshotDto dto = co_await whilePrincipalCurrent(supplier, remote->getIslandSnapshot(supplier, islandId));
    co_return dto.toDomain();
}

QCoro::Task<IslandWriteResult> ApiIslandsRepository::createIsland(IslandCreateRequest request)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The idempotency key comes from the request, so a caller that repeats the same request sends
    // the same key. Mind the argument order: the description comes before the name.
    const IslandWriteResultDto dto = co_await whilePrincipalCurrent(
        supplier, remote->createIsland(supplier, request.description, request.joinPolicy, request.name,
                                       request.idempotencyKey));
    co_return dto.toDomain();
}

QCoro::Task<IslandWriteResult> ApiIslandsRepository::joinIsland(QString inviteCode)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandWriteResultDto dto = co_await whilePrincipalCurrent(supplier, remote->joinIsland(supplier, inviteCode));
    co_return dto.toDomain();
}

QCoro::Task<IslandWriteResult> ApiIslandsRepository::updateIsland(QString islandId, QString name)
{
    // Checked before any token or network work, so an invalid name costs no request. The exception
    // is held in the task and reaches the caller when the task is awaited.
    const std::optional<QString> valid = validIslandName(name);
    if (!valid)
        throw islandNameInvalid();
    // The form the validation returned is sent, not the caller's text.
    const QString trimmed = *valid;
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandWriteResultDto dto =
        co_await whilePrincipalCurrent(supplier, remote->updateIsland(supplier, islandId, trimmed));
    co_return dto.toDomain();
}
