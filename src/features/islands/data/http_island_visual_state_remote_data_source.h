/*
 * Declares the HTTP implementation of the visual state data source, which turns each interface
 * call into one request on a shared API client. Reads need only a token supplier and an island id,
 * while writes take a placement or update that carries its own ids. The V2 overrides also take a
 * mutation context.
 */
#pragma once

#include "features/islands/data/island_visual_state_remote_data_source.h"

#include <memory>

/* A forward declaration is enough here, since a shared_ptr member may point to an incomplete type. */
class VantrelApiClient;

class HttpIslandVisualStateRemoteDataSource final : public IslandVisualStateRemoteDataSource {
public:
    /* The client must not be null, as the methods dereference it without a check. */
    explicit HttpIslandVisualStateRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    /* Arguments are taken by value because they must survive in the coroutine frame after the
       caller's own copies are gone. */
    QCoro::Task<IslandBuildingsDto> getBuildings(Supplier supplier, QString islandId) override;
    QCoro::Task<IslandDecorationsDto> getDecorations(Supplier supplier, QString islandId) override;
    QCoro::Task<IslandBuildingDto> createBuilding(Supplier supplier, IslandBuildingPlacement placement) override;
    QCoro::Task<IslandBuildingDto> createBuildingV2(Supplier supplier, SceneMutationContextPtr context,
                                                    IslandBuildingPlacement placement) override;
    QCoro::Task<IslandDecorationDto> createDecoration(Supplier supplier, IslandDecorationPlacement placement) override;
    QCoro::Task<IslandDecorationDto> createDecorationV2(Supplier supplier, SceneMutationContextPtr context,
                                                        IslandDecorationPlacement placement) override;
    QCoro::Task<IslandBuildingDto> updateBuilding(Supplier supplier, IslandBuildingUpdate update) override;
    QCoro::Task<IslandBuildingDto> updateBuildingV2(Supplier supplier, SceneMutationContextPtr context,
                                                    IslandBuildingUpdate update) override;
    QCoro::Task<IslandDecorationDto> updateDecoration(Supplier supplier, IslandDecorationUpdate update) override;
    QCoro::Task<IslandDecorationDto> updateDecorationV2(Supplier supplier, SceneMutationContextPtr context,
                                                        IslandDecorationUpdate update) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
};
