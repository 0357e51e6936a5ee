#pragma once

#include "shared/contracts/island_summary.h"

#include <QString>

#include <exception>
#include <optional>

struct SessionState;
struct MyIslandsState;

// What the island page shows for one island id.
enum class IslandHomeStatus { loading, ready, noDefaultIsland, forbidden, unavailable };

// The status's name as it forms view keys ("island-home-" + name).
[[nodiscard]] QString islandHomeStatusName(IslandHomeStatus status);

// The page's resolution of one island id. `island` is set exactly when ready.
struct IslandHomeState final {
    IslandHomeStatus status = IslandHomeStatus::loading;
    std::optional<QString> displayName;
    std::optional<IslandSummary> island;
    std::optional<QString> message;

    [[nodiscard]] static IslandHomeState loading() { return {}; }
    [[nodiscard]] static IslandHomeState forbidden();
    [[nodiscard]] static IslandHomeState unavailable(QString message);
    [[nodiscard]] static IslandHomeState ready(QString displayName, IslandSummary island);

    friend bool operator==(const IslandHomeState &, const IslandHomeState &) = default;
};

inline const QString kIslandHomeForbiddenMessage = QStringLiteral("你目前没有访问这座岛的权限。");

// Resolves whether the signed-in user may enter island `islandId`. `myIslands` is consulted only
// when the island is not the user's default island; null means no list could be read at all.
// A list that could not be read (offline, error, no list) leaves the island unavailable with a
// retry; only a read list without an ACTIVE membership of the island forbids it.
[[nodiscard]] IslandHomeState resolveIslandHomeState(const QString &islandId, const SessionState &session,
                                                     const MyIslandsState *myIslands);

// Whether the resolution needs the user's island list (not the default island, signed in).
[[nodiscard]] bool islandHomeNeedsMyIslands(const QString &islandId, const SessionState &session);

// The snapshot read that the page waits for before it shows the ready home.
struct IslandHomeSnapshotOutcome final {
    enum class Phase { loading, failed, available };
    Phase phase = Phase::loading;
    std::exception_ptr error; // set when failed

    [[nodiscard]] static IslandHomeSnapshotOutcome available() { return {Phase::available, {}}; }
    [[nodiscard]] static IslandHomeSnapshotOutcome failed(std::exception_ptr error) { return {Phase::failed, error}; }
};

// The state the page shows: a ready resolution is held back until the snapshot is available and
// turned into forbidden or unavailable by its failure; any other resolution is shown unchanged.
[[nodiscard]] IslandHomeState islandHomeInitialSnapshotState(const IslandHomeState &resolved,
                                                             const IslandHomeSnapshotOutcome &snapshot);
