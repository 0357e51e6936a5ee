/*
 * Turns one snapshot read into updates of an island's sections, ending in a revision or an
 * ApiFailure. refreshIslandSnapshot is the outer layer: it runs applySnapshot, records the result
 * through setRecoveryFailure and converts foreign errors. applySnapshot does the steps in order
 * and throws at the first one that cannot go on. Since the session may change during a wait,
 * ensureCurrent runs again after the waits there, before more data is handed out.
 */
#include "features/islands/recovery/island_snapshot_refresh.h"

#include "base/async/outcome.h"

#include <vector>

ApiFailure islandSnapshotSupersededFailure()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("ISLAND_SNAPSHOT_SUPERSEDED"),
                      QStringLiteral("岛同步会话已更新。"));
}

ApiFailure sceneRefreshIncompleteFailure()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                      QStringLiteral("场景尚未同步完成，请稍后重试。"));
}

ApiFailure islandSnapshotApplicationMissingFailure()
{
    return ApiFailure(ApiFailureKind::unknown, QString::fromLatin1(kIslandSnapshotApplicationMissing),
                      QStringLiteral("岛同步恢复失败，请稍后重试。"));
}

ApiFailure islandSnapshotRecoveryFailedFailure()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("ISLAND_SNAPSHOT_RECOVERY_FAILED"),
                      QStringLiteral("岛同步恢复失败，请稍后重试。"));
}

namespace {

// An empty isCurrent counts as current. Throwing, rather than returning a flag, skips the
// remaining steps of the caller at once.
void ensureCurrent(const IslandSnapshotApplication &application)
{
    if (application.isCurrent && !application.isCurrent()) {
        throw islandSnapshotSupersededFailure();
    }
}

// An empty step still gives a task, so the caller can start and await both optional refreshes
// alike. The reference stays valid because applySnapshot keeps the application in its own frame
// until the task is done.
QCoro::Task<void> optionalTask(const std::function<QCoro::Task<void>()> &step)
{
    if (step) {
        co_await async::invokeTask(step);
    }
}

QCoro::Task<void> refreshSceneChecked(IslandSnapshotApplication application, std::optional<std::int64_t> version)
{
    if (!application.refreshScene) {
        co_return;
    }
    const bool covered = co_await async::invokeTask(application.refreshScene, version);
    // Checked before the result is looked at, so an outdated run reports "superseded" and not an
    // incomplete scene.
    ensureCurrent(application);
    if (!covered) {
        // The scene's own failure says more than the general one, which is thrown only when there
        // is none.
        if (application.sceneFailure) {
            if (auto failure = application.sceneFailure()) {
                throw *failure;
            }
        }
        throw sceneRefreshIncompleteFailure();
    }
}

QCoro::Task<qint64> applySnapshot(IslandSnapshotApplication application)
{
    if (!application.fetchSnapshot) {
        throw islandSnapshotApplicationMissingFailure();
    }
    const IslandSnapshot snapshot = co_await async::invokeTask(application.fetchSnapshot);
    ensureCurrent(application);
    if (application.replaceMembers) {
        application.replaceMembers(snapshot);
    }
    if (application.replaceVisualState) {
        application.replaceVisualState(snapshot.visualState);
    }
    // With a page of 50, a snapshot of 50 rooms passes hasMore as true and one of 49 passes false.
    if (application.replaceVoiceRooms) {
        co_await async::invokeTask(application.replaceVoiceRooms, snapshot.voiceRooms,
                                   snapshot.voiceRooms.size() >= kSnapshotVoiceRoomPage);
        ensureCurrent(application);
    }
    if (application.replaceVoiceBubbles) {
        application.replaceVoiceBubbles(snapshot.voiceBubbles);
    }
    if (application.replaceActivities) {
        application.replaceActivities(snapshot.activities);
    }
    // All three start before any is awaited; every one is awaited before a failure is raised.
    auto scene = async::attempt(refreshSceneChecked(application, snapshot.sceneVersion));
    auto patches = async::attempt(optionalTask(application.refreshScenePatches));
    auto proposals = async::attempt(optionalTask(application.refreshBuildProposals));
    auto sceneOutcome = co_await std::move(scene);
    auto patchesOutcome = co_await std::move(patches);
    auto proposalsOutcome = co_await std::move(proposals);
    // The order decides which failure is reported: if the scene and the proposals both fail, the
    // scene's is thrown.
    sceneOutcome.rethrowIfFailed();
    patchesOutcome.rethrowIfFailed();
    proposalsOutcome.rethrowIfFailed();
    ensureCurrent(application);
    // A separate test from refreshScene's answer: even after that succeeded, a false here fails
    // the recovery and no revision is returned.
    if (application.sceneCoversRequiredVersion && !application.sceneCoversRequiredVersion()) {
        throw sceneRefreshIncompleteFailure();
    }
    co_return snapshot.revision;
}

} // namespace

QCoro::Task<qint64> refreshIslandSnapshot(IslandSnapshotApplication application)
{
    auto outcome = co_await async::attempt<ApiFailure>(applySnapshot(application));
    // Taken after the run, so a superseded one does not write its failure over the state of the
    // session that followed it.
    const bool current = !application.isCurrent || application.isCurrent();
    if (outcome.succeeded()) {
        if (application.setRecoveryFailure) {
            application.setRecoveryFailure(std::nullopt);
        }
        co_return outcome.value();
    }
    // An error of another type carries no ApiFailure, so the general recovery failure takes its
    // place.
    const ApiFailure failure = outcome.failure() ? *outcome.failure() : islandSnapshotRecoveryFailedFailure();
    if (current && application.setRecoveryFailure) {
        application.setRecoveryFailure(failure);
    }
    throw failure;
}
