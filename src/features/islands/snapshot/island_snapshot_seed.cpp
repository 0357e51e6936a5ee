/*
 * Holds one snapshot with its publisher's token and check, and runs that check at each read, so an
 * outdated snapshot is withheld even while it is still stored.
 */
#include "features/islands/snapshot/island_snapshot_seed.h"

#include "base/providers/provider_container.h"

void IslandHomeSnapshotSeed::publish(const void *token, IslandSnapshot snapshot, std::function<bool()> isCurrent)
{
    _token = token;
    _snapshot = std::move(snapshot);
    _isCurrent = std::move(isCurrent);
}

void IslandHomeSnapshotSeed::clear(const void *token)
{
    if (token != _token) {
        return;
    }
    _token = nullptr;
    _snapshot.reset();
    _isCurrent = {};
}

std::optional<IslandSnapshot> IslandHomeSnapshotSeed::snapshot() const
{
    if (!_snapshot || !_isCurrent || !_isCurrent()) {
        return std::nullopt;
    }
    return _snapshot;
}

std::optional<IslandSnapshot> readIslandHomeSnapshot(providers::ProviderContainer &container, const QString &islandId)
{
    auto *seed = container.readIfExists(islandHomeSnapshotSeedProvider(islandId));
    // The first test covers a provider that was never created, the second an empty shared pointer
    // inside it.
    if (!seed || !*seed) {
        return std::nullopt;
    }
    return (*seed)->snapshot();
}
