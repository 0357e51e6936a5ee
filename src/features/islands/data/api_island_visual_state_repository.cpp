/*
 * Reads and writes an island's buildings and decorations for the stored sign-in. Each operation
 * makes its own token supplier, sends its request through the data source under the principal
 * check, and converts the answer to a domain object only after that check. The V2 writes also
 * carry a scene-mutation context. Nothing is caught or retried here, so failures reach the caller.
 */
#include "features/islands/data/api_island_visual_state_repository.h"

#include "features/islands/data/island_visual_state_remote_data_source.h"
#include "core/network/stored_principal_call.h"

ApiIslandVisualStateRepository::ApiIslandVisualStateRepository(
    std::shared_ptr<IslandVisualStateRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandVisualState> ApiIslandVisualStateRepository::fetchVisualState(QString islandId)
{
    // A local copy, here and in the methods below, because the coroutine may outlive the
    // repository while it waits.
    const auto remote = _remote;
    // One supplier serves both reads, so buildings and decorations are held to the same principal.
    const auto supplier = storedTokenSupplier(_tokens);
    // One read after the other: a principal change between them stops before the second.
    const IslandBuildingsDto buildings = co_await whilePrincipalCurrent(supplier, remote->getBuildings(supplier, islandId));
    const IslandDecorationsDto decorations =
        co_await whilePrincipalCurrent(supplier, remote->getDecorations(supplier, islandId));
    IslandVisualState state{buildings.toDomain(), decorations.toDomain()};
    // A last check for the combined state, so that a result joined from two reads is not returned
    // under another principal.
    supplier->ensureCurrent();
    co_return state;
}

QCoro::Task<IslandBuilding> ApiIslandVisualStateRepository::createBuilding(IslandBuildingPlacement placement)
{
    // This write takes no mutation context, so nothing in the call links a repeated attempt to an
    // earlier one.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandBuildingDto dto = co_await whilePrincipalCurrent(supplier, remote->createBuilding(supplier, placement));
    co_return dto.toDomain();
}

QCoro::Task<IslandBuilding> ApiIslandVisualStateRepository::createBuildingV2(IslandBuildingPlacement placement,
                                                                           SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The data source takes the context ahead of the placement, the reverse of this method's own
    // parameter order.
    const IslandBuildingDto dto =
        co_await whilePrincipalCurrent(supplier, remote->createBuildingV2(supplier, context, placement));
    co_return dto.toDomain();
}

QCoro::Task<IslandDecoration> ApiIslandVisualStateRepository::createDecoration(IslandDecorationPlacement placement)
{
    // The placement is a by-value parameter and so lives in the coroutine frame, valid until the
    // request has been answered.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandDecorationDto dto =
        co_await whilePrincipalCurrent(supplier, remote->createDecoration(supplier, placement));
    co_return dto.toDomain();
}

QCoro::Task<IslandDecoration> ApiIslandVisualStateRepository::createDecorationV2(IslandDecorationPlacement placement,
                                                                               SceneMutationContextPtr context)
{
    // Like createBuildingV2, this passes the caller's context on as it is; no context is created
    // here when the caller gives a null one.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandDecorationDto dto =
        co_await whilePrincipalCurrent(supplier, remote->createDecorationV2(supplier, context, placement));
    co_return dto.toDomain();
}

QCoro::Task<IslandBuilding> ApiIslandVisualStateRepository::updateBuilding(IslandBuildingUpdate update)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The returned building is built from the server's answer, not from the update that was sent.
    const IslandBuildingDto dto = co_await whilePrincipalCurrent(supplier, remote->updateBuilding(supplier, update));
    co_return dto.toDomain();
}

QCoro::Task<IslandBuilding> ApiIslandVisualStateRepository::updateBuildingV2(IslandBuildingUpdate update,
                                                                           SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The same context pointer the caller holds goes with the request, so a caller that repeats
    // the write can pass it again.
    const IslandBuildingDto dto =
        co_await whilePrincipalCurrent(supplier, remote->updateBuildingV2(supplier, context, update));
    co_return dto.toDomain();
}

QCoro::Task<IslandDecoration> ApiIslandVisualStateRepository::updateDecoration(IslandDecorationUpdate update)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // If the call or the check fails, the exception leaves before the conversion, so no decoration
    // is returned.
    const IslandDecorationDto dto = co_await whilePrincipalCurrent(supplier, remote->updateDecoration(supplier, update));
    co_return dto.toDomain();
}

QCoro::Task<IslandDecoration> ApiIslandVisualStateRepository::updateDecorationV2(IslandDecorationUpdate update,
                                                                               SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // As in the other V2 writes, the context comes before the update.
    const IslandDecorationDto dto =
        co_await whilePrincipalCurrent(supplier, remote->updateDecorationV2(supplier, context, update));
    co_return dto.toDomain();
}
