/*
 * Declares the visual-state repository that sits between the domain interface and the remote data
 * source. It holds only those two shared dependencies and no cached state, so each call stands by
 * itself.
 */
#pragma once

#include "features/islands/domain/island_visual_state_repository.h"

#include <memory>

// Forward declarations suffice for the shared pointers below and spare includers the network
// headers.
class AuthTokenStorage;
class IslandVisualStateRemoteDataSource;

// Visual state through the stored access token; every call ends with the principal check, so a
// change of the signed-in user during it fails with AUTH_CONTEXT_CHANGED.
class ApiIslandVisualStateRepository final : public IslandVisualStateRepository {
public:
    ApiIslandVisualStateRepository(std::shared_ptr<IslandVisualStateRemoteDataSource> remote,
                                   std::shared_ptr<AuthTokenStorage> tokens);

    // Takes two reads, and succeeds only when both do; there is no partial state.
    QCoro::Task<IslandVisualState> fetchVisualState(QString islandId) override;
    QCoro::Task<IslandBuilding> createBuilding(IslandBuildingPlacement placement) override;
    // The V2 writes differ from their plain counterparts by the mutation context sent along with
    // the request.
    QCoro::Task<IslandBuilding> createBuildingV2(IslandBuildingPlacement placement,
                                                 SceneMutationContextPtr context) override;
    QCoro::Task<IslandDecoration> createDecoration(IslandDecorationPlacement placement) override;
    QCoro::Task<IslandDecoration> createDecorationV2(IslandDecorationPlacement placement,
                                                     SceneMutationContextPtr context) override;
    QCoro::Task<IslandBuilding> updateBuilding(IslandBuildingUpdate update) override;
    QCoro::Task<IslandBuilding> updateBuildingV2(IslandBuildingUpdate update, SceneMutationContextPtr context) override;
    QCoro::Task<IslandDecoration> updateDecoration(IslandDecorationUpdate update) override;
    QCoro::Task<IslandDecoration> updateDecorationV2(IslandDecorationUpdate update,
                                                     SceneMutationContextPtr context) override;

private:
    // Shared ownership lets a running call hold its own reference to the data source.
    std::shared_ptr<IslandVisualStateRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
