#pragma once

// The ready home's snapshot read, and the page's publication of it in the island's seed. The read
// admits the viewer only when the snapshot's membership is the signed-in user's own and active,
// refuses a snapshot older than what realtime has already seen, brings the island's scene up to
// the snapshot's scene version, and only then hands each section to the island's controllers that
// existed before the fetch and have not changed since; the seed then offers the snapshot to the
// controllers created afterwards. A change of account or session epoch meanwhile fails the read
// with SCENE_REFRESH_INCOMPLETE.
//
//   auto publication = std::make_shared<IslandHomeSnapshotPublication>(container, islandId);
//   dependencies.loadSnapshot = islandHomeSnapshotReader(container, publication);

#include "base/async/subscription.h"
#include "features/islands/domain/island_member.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace providers {
class ProviderContainer;
}

// Holds the island's seed while the page lives; its end clears what it published.
class IslandHomeSnapshotPublication final {
public:
    IslandHomeSnapshotPublication(providers::ProviderContainer &container, const QString &islandId);
    ~IslandHomeSnapshotPublication();
    IslandHomeSnapshotPublication(const IslandHomeSnapshotPublication &) = delete;
    IslandHomeSnapshotPublication &operator=(const IslandHomeSnapshotPublication &) = delete;

private:
    providers::ProviderContainer *_container;
    QString _islandId;
    async::Subscription _seedLink;
};

// Reads the island's snapshot for the page that holds `publication` and answers the viewer's
// membership; every failure is an ApiFailure.
[[nodiscard]] std::function<QCoro::Task<MyIslandMembership>(QString islandId)>
islandHomeSnapshotReader(providers::ProviderContainer &container, std::shared_ptr<IslandHomeSnapshotPublication> publication);
