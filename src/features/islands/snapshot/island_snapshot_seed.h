#pragma once

#include "base/providers/provider.h"
#include "features/islands/domain/island_snapshot.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace providers {
class ProviderContainer;
}

// The island snapshot the island home read when it opened the island, offered to the per-island
// controllers created afterwards, so that they start from it instead of each asking the service
// again. The publisher's check says whether the snapshot is still current (its page is alive, no
// recovery runs, nothing newer was observed); a clear from an older publisher never removes a
// newer publication.
class IslandHomeSnapshotSeed final {
public:
    void publish(const void *token, IslandSnapshot snapshot, std::function<bool()> isCurrent);
    void clear(const void *token);
    // The published snapshot while its check says it is current, else none.
    [[nodiscard]] std::optional<IslandSnapshot> snapshot() const;

private:
    const void *_token = nullptr;
    std::optional<IslandSnapshot> _snapshot;
    std::function<bool()> _isCurrent;
};

inline const providers::ProviderFamily<std::shared_ptr<IslandHomeSnapshotSeed>, QString> islandHomeSnapshotSeedProvider{
    [](providers::Ref &, const QString &) { return std::make_shared<IslandHomeSnapshotSeed>(); },
    {.name = "islandHomeSnapshotSeed", .autoDispose = true}};

// The seed's snapshot of the island when its provider exists (never creates it), else none.
[[nodiscard]] std::optional<IslandSnapshot> readIslandHomeSnapshot(providers::ProviderContainer &container,
                                                                   const QString &islandId);
