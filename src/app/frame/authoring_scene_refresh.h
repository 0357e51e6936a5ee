#pragma once

#include "base/providers/provider.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What authoring uses of an island's scene controller: a forced refresh and the scene version of
// the refreshed bundle's island header. The scene feature implements it.
class IslandSceneRefreshTarget {
public:
    virtual ~IslandSceneRefreshTarget() = default;
    // False when the refresh did not run (after disposal, for example).
    [[nodiscard]] virtual QCoro::Task<bool> refresh(bool force) = 0;
    // None when the controller holds no bundle.
    [[nodiscard]] virtual std::optional<qint64> bundleSceneVersion() const = 0;
};

// The scene controller of an island (none when no scene feature is present).
using IslandSceneRefreshTargetLookup = std::function<std::shared_ptr<IslandSceneRefreshTarget>(const QString &islandId)>;

// Filled by the scene feature over its controller family keyed by island id.
inline const providers::Provider<IslandSceneRefreshTargetLookup> islandSceneRefreshTargetLookupProvider{
    [](providers::Ref &) -> IslandSceneRefreshTargetLookup {
        return [](const QString &) { return std::shared_ptr<IslandSceneRefreshTarget>(); };
    },
    {.name = "islandSceneRefreshTargetLookup"}};

// Island id to the scene version after a forced refresh, or -1 when there is no scene.
using AuthoringSceneRefresh = std::function<QCoro::Task<qint64>(QString islandId)>;

// Forces a refresh of the island's scene; fails with StateError("Scene refresh unavailable.")
// when the refresh did not run.
[[nodiscard]] QCoro::Task<qint64> refreshIslandSceneForAuthoring(IslandSceneRefreshTargetLookup lookup, QString islandId);
