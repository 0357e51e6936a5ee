#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_snapshot.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

// What a recovery's snapshot read updates, in this order: members, visual state, voice rooms
// (awaited), voice bubbles, activities; then a forced scene refresh to the snapshot's scene version
// together with the scene patches and build proposals refreshes. A step left empty is skipped.
struct IslandSnapshotApplication {
    // The provider is alive and the session epoch unchanged.
    std::function<bool()> isCurrent;
    std::function<QCoro::Task<IslandSnapshot>()> fetchSnapshot;
    std::function<void(const IslandSnapshot &)> replaceMembers;
    std::function<void(const IslandVisualState &)> replaceVisualState;
    std::function<QCoro::Task<void>(const QList<VoiceRoom> &, bool hasMore)> replaceVoiceRooms;
    std::function<void(const QList<VoiceBubble> &)> replaceVoiceBubbles;
    std::function<void(const QList<IslandActivity> &)> replaceActivities;
    // A forced scene refresh to at least the version; true when it published a covering bundle.
    std::function<QCoro::Task<bool>(std::optional<std::int64_t> minimumSceneVersion)> refreshScene;
    // The scene state's refresh failure, else its failure.
    std::function<std::optional<ApiFailure>()> sceneFailure;
    std::function<bool()> sceneCoversRequiredVersion;
    std::function<QCoro::Task<void>()> refreshScenePatches;
    std::function<QCoro::Task<void>()> refreshBuildProposals;
    std::function<void(std::optional<ApiFailure>)> setRecoveryFailure;
};

// A snapshot holding this many voice rooms or more marks the room list as having more.
inline constexpr qsizetype kSnapshotVoiceRoomPage = 50;

[[nodiscard]] ApiFailure islandSnapshotSupersededFailure();
[[nodiscard]] ApiFailure sceneRefreshIncompleteFailure();
[[nodiscard]] ApiFailure islandSnapshotRecoveryFailedFailure();
// Nothing can read the snapshot: retrying cannot help, so the recovery ends (a terminal failure).
inline constexpr char kIslandSnapshotApplicationMissing[] = "ISLAND_SNAPSHOT_APPLICATION_MISSING";
[[nodiscard]] ApiFailure islandSnapshotApplicationMissingFailure();

// Reads the snapshot, hands it to the controllers and returns its revision. Every failure is an
// ApiFailure (stored as the island's recovery failure while still current).
[[nodiscard]] QCoro::Task<qint64> refreshIslandSnapshot(IslandSnapshotApplication application);
