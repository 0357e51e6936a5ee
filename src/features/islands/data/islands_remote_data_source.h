#pragma once

#include "features/islands/data/archipelago_dto.h"
#include "features/islands/data/island_snapshot_dto.h"
#include "features/islands/data/islands_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The islands endpoints: paths, queries, bodies and decoding. Every operation takes the caller's
// token supplier; a decoding problem is INVALID_API_DATA, API failures pass through unchanged.
class IslandsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~IslandsRemoteDataSource() = default;

    virtual QCoro::Task<MyIslandsDto> getMyIslands(Supplier supplier) = 0;
    virtual QCoro::Task<ArchipelagoSummaryDto> getArchipelagoPage(Supplier supplier, std::optional<QString> edgeCursor,
                                                                  std::int64_t edgeLimit,
                                                                  std::optional<QString> nodeCursor,
                                                                  std::int64_t nodeLimit) = 0;
    virtual QCoro::Task<IslandSnapshotDto> getIslandSnapshot(Supplier supplier, QString islandId) = 0;
    // `idempotencyKey` goes out as the Idempotency-Key header, so that a retry of a create whose
    // answer was lost is applied once.
    virtual QCoro::Task<IslandWriteResultDto> createIsland(Supplier supplier, std::optional<QString> description,
                                                           QString joinPolicy, QString name,
                                                           std::optional<QString> idempotencyKey) = 0;
    virtual QCoro::Task<IslandWriteResultDto> joinIsland(Supplier supplier, QString inviteCode) = 0;
    virtual QCoro::Task<IslandWriteResultDto> updateIsland(Supplier supplier, QString islandId, QString name) = 0;
};
