#pragma once

#include "base/providers/provider.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// Keeps an island's snapshot fresh from its realtime events; the router only reads the highest
// island revision it has observed.
class IslandSnapshotRecoveryCoordinator final {
public:
    [[nodiscard]] std::optional<qint64> highestObservedRevision() const { return _highestObservedRevision; }
    void observeRevision(qint64 revision)
    {
        if (!_highestObservedRevision || revision > *_highestObservedRevision) {
            _highestObservedRevision = revision;
        }
    }

private:
    std::optional<qint64> _highestObservedRevision;
};

// Per island; disposed when nothing watches it.
inline const providers::ProviderFamily<std::shared_ptr<IslandSnapshotRecoveryCoordinator>, QString>
    islandSnapshotRecoveryCoordinatorProvider{
        [](providers::Ref &, const QString &) { return std::make_shared<IslandSnapshotRecoveryCoordinator>(); },
        {.name = "islandSnapshotRecoveryCoordinator", .autoDispose = true}};
