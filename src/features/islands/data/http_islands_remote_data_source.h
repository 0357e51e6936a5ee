/*
 * Declares the HTTP implementation of the islands data source, with every call returning a task
 * that yields a DTO rather than a domain value.
 */
#pragma once

#include "features/islands/data/islands_remote_data_source.h"

#include <memory>

// The shared_ptr member works with the incomplete type, so the client's header is needed only
// where its methods are called.
class VantrelApiClient;

class HttpIslandsRemoteDataSource final : public IslandsRemoteDataSource {
public:
    // Requires a non-null client, which the methods use unchecked.
    explicit HttpIslandsRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<MyIslandsDto> getMyIslands(Supplier supplier) override;
    QCoro::Task<ArchipelagoSummaryDto> getArchipelagoPage(Supplier supplier, std::optional<QString> edgeCursor,
                                                          std::int64_t edgeLimit, std::optional<QString> nodeCursor,
                                                          std::int64_t nodeLimit) override;
    QCoro::Task<IslandSnapshotDto> getIslandSnapshot(Supplier supplier, QString islandId) override;
    // description, joinPolicy and name stand next to each other as string arguments; a swap of the
    // last two compiles and sends them under each other's key.
    QCoro::Task<IslandWriteResultDto> createIsland(Supplier supplier, std::optional<QString> description,
                                                   QString joinPolicy, QString name,
                                                   std::optional<QString> idempotencyKey) override;
    QCoro::Task<IslandWriteResultDto> joinIsland(Supplier supplier, QString inviteCode) override;
    QCoro::Task<IslandWriteResultDto> updateIsland(Supplier supplier, QString islandId, QString name) override;

    // "/islands/{id}", the id one URI-component-encoded segment.
    [[nodiscard]] static QString islandPath(const QString &islandId);

private:
    // Shared ownership lets a running coroutine hold its own reference beyond this object's
    // lifetime.
    std::shared_ptr<VantrelApiClient> _api;
};
