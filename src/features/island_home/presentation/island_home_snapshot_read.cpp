/*
 * Loads one island's snapshot in a coroutine and spreads it over the controllers that already show
 * parts of that island. Before the fetch it notes the session epoch, the user, the recovery
 * coordinator and the controllers present, and after each wait it compares them with what the
 * container gives now. The scene is refreshed before a section is handed over, and the seed is
 * published last. The reader holds the page's publication weakly, so a page that goes away makes a
 * running read fail instead of publishing.
 */
#include "features/island_home/presentation/island_home_snapshot_read.h"

#include "base/providers/provider_container.h"
#include "core/network/api_failure.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_home/domain/island_snapshot_admission.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/snapshot/island_snapshot_seed.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/session_controller_provider.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "features/voice_rooms/voice_rooms_providers.h"

#include <QObject>

namespace {

// Lives exactly as long as the container (nothing else holds it): a read that outlives a wait
// checks it before it reads from the container again.
const providers::Provider<std::shared_ptr<const bool>> containerLifeProvider{
    [](providers::Ref &) { return std::make_shared<const bool>(true); }, {.name = "islandHomeSnapshotReadLife"}};

// One code for a changed session, an outdated snapshot and a scene that did not refresh, so the
// caller can treat each as a reason to try again.
ApiFailure sceneRefreshIncomplete()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                      QStringLiteral("场景尚未同步完成，请稍后重试。"));
}

// Gives nullopt both without a session controller and without a signed-in user, so two signed-out
// reads compare equal.
std::optional<QString> signedInUserId(providers::ProviderContainer &container)
{
    const auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    const auto &user = session ? session->state().currentUser : std::nullopt;
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

// One of the island's controllers as it was before the fetch: it takes its section of the
// snapshot only while its provider still gives the same controller and nothing reached it since
// (a newer state is kept).
template <typename Controller>
class Captured {
public:
    Captured(providers::ProviderContainer &container, providers::ProviderHandle<std::shared_ptr<Controller>> handle)
        : _container(&container), _handle(std::move(handle))
    {
        // Looks without creating: if the controller does not exist yet, _controller stays null and
        // unchanged() answers null for the whole read.
        auto *held = container.readIfExists(_handle);
        if (!held || !*held) {
            return;
        }
        _controller = *held;
        _watch = std::make_unique<QObject>();
        // The slot holds the shared flag and not this object, and the watch as context ends the
        // connection when the capture is destroyed.
        QObject::connect(_controller.get(), &Controller::changed, _watch.get(), [changed = _changed] { *changed = true; });
    }

    // The controller when it may still take the snapshot, else null.
    [[nodiscard]] Controller *unchanged() const
    {
        // The flag is never lowered, so a single change signal rules the controller out for the
        // rest of the read.
        if (!_controller || *_changed) {
            return nullptr;
        }
        // This touches the container, so current() must have succeeded since the last wait before
        // it is called. The shared pointer held here keeps the old controller's address from being
        // reused, so equal pointers do mean the same controller.
        auto *held = _container->readIfExists(_handle);
        return held && *held == _controller ? _controller.get() : nullptr;
    }

private:
    providers::ProviderContainer *_container;
    providers::ProviderHandle<std::shared_ptr<Controller>> _handle;
    std::shared_ptr<Controller> _controller;
    std::shared_ptr<bool> _changed = std::make_shared<bool>(false);
    std::unique_ptr<QObject> _watch;
};

// Everything is passed by value because the coroutine frame outlives the call. The container stays
// a bare pointer, guarded by the life token taken below.
QCoro::Task<MyIslandMembership> readIslandSnapshot(providers::ProviderContainer *container, QString islandId,
                                                   std::weak_ptr<IslandHomeSnapshotPublication> publication)
{
    // Epoch and user are what current() compares with later, so both must be read before the first
    // wait.
    const qint64 epoch = container->read(sceneMutationSessionEpochProvider.handle());
    const std::optional<QString> userId = signedInUserId(*container);
    // Keeps the coordinator's provider in use during the waits, since current() demands that the
    // same instance is still there.
    const async::Subscription recoveryLink = container->keepAlive(islandSnapshotRecoveryCoordinatorProvider(islandId));
    const auto recovery = container->read(islandSnapshotRecoveryCoordinatorProvider(islandId));
    // The island's controllers may outlive the container (this read holds some): after each wait
    // the container's own life is checked before anything is read from it.
    const std::weak_ptr<const bool> containerLife = container->read(containerLifeProvider.handle());
    // The order matters: an expired life token returns before the bare container pointer is used.
    const auto current = [container, containerLife, publication, epoch, userId, recovery, islandId] {
        if (containerLife.expired() || publication.expired()) {
            return false;
        }
        auto *now = container->readIfExists(islandSnapshotRecoveryCoordinatorProvider(islandId));
        return container->read(sceneMutationSessionEpochProvider.handle()) == epoch
               && signedInUserId(*container) == userId && now && *now == recovery;
    };
    // A missing observed revision counts as 0. With 12 observed, a snapshot at 11 is behind and
    // one at 12 is not. The lambda asks the coordinator anew at each call, because the number can
    // rise during a wait.
    const auto behind = [recovery](const IslandSnapshot &snapshot) {
        return snapshot.revision < recovery->highestObservedRevision().value_or(0);
    };
    // The controllers that exist now; one created later starts from the seed.
    const Captured members(*container, islandMembersControllerProvider(islandId));
    const Captured visualState(*container, islandVisualStateControllerProvider(islandId));
    const Captured voiceRooms(*container, voiceRoomsControllerProvider(islandId));
    const Captured voiceBubbles(*container, voiceBubblesControllerProvider(islandId));
    const Captured activities(*container, islandActivitiesControllerProvider(islandId));

    const auto repository = container->read<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider);
    const IslandSnapshot snapshot = co_await repository->fetchIslandSnapshot(islandId);
    if (!current()) {
        throw sceneRefreshIncomplete();
    }
    // Comes after current(), so userId is still the signed-in user. A refusal throws its own
    // failure, not the general retry code.
    if (auto refused = islandSnapshotAdmissionFailure(snapshot.membership, userId)) {
        throw *refused;
    }
    // Stops before the scene is touched: a newer revision was observed while the fetch ran.
    if (behind(snapshot)) {
        throw sceneRefreshIncomplete();
    }

    // The scene at least as new as the snapshot says, before anything is shown from it.
    const async::Subscription sceneLink = container->keepAlive(islandSceneControllerProvider(islandId));
    const std::shared_ptr<IslandSceneController> scene = container->read(islandSceneControllerProvider(islandId));
    // Set before coversRequiredSceneVersion() is asked, so that the answer takes this snapshot's
    // version into account.
    if (snapshot.sceneVersion) {
        scene->requireSceneVersion(*snapshot.sceneVersion);
    }
    bool refreshed = true;
    // The scene is used as it stands only if the snapshot names a version, the controller covers
    // it, no refresh is running and a revalidation receipt exists. If one of these is lacking, the
    // read waits for a refresh; without a version, that refresh gets no minimum.
    if (!snapshot.sceneVersion || !scene->coversRequiredSceneVersion() || scene->state().refreshing
        || !scene->revalidationReceipt()) {
        const async::SharedFuture<bool> refresh = scene->refresh({.minimumSceneVersion = snapshot.sceneVersion});
        refreshed = co_await refresh;
    }
    if (!current()) { // first: the page, and with it the container, may be gone
        throw sceneRefreshIncomplete();
    }
    // The provider may have replaced its controller during the wait, and the old one's success
    // would say nothing about the new one.
    auto *sceneNow = container->readIfExists(islandSceneControllerProvider(islandId));
    if (!sceneNow || *sceneNow != scene || !refreshed || !scene->coversRequiredSceneVersion() || behind(snapshot)) {
        throw sceneRefreshIncomplete();
    }

    // No wait lies between the checks above and these first hand-overs, so they need no check of
    // their own.
    if (auto *controller = members.unchanged()) {
        controller->replaceFromSnapshot(snapshot.members, snapshot.membership, snapshot.presence,
                                        snapshot.presenceFetchedAt);
    }
    if (auto *controller = visualState.unchanged()) {
        controller->replaceFromSnapshot(snapshot.visualState);
    }
    if (auto *controller = voiceRooms.unchanged()) {
        // The flag is true once the section fills a page of kSnapshotVoiceRoomPage rooms. This is
        // the only hand-over that is awaited, so current() has to be asked again after it.
        co_await controller->replaceFromSnapshot(snapshot.voiceRooms, snapshot.voiceRooms.size() >= kSnapshotVoiceRoomPage);
    }
    // A failed check only skips these two sections; the test after the block then throws.
    if (current()) {
        if (auto *controller = voiceBubbles.unchanged()) {
            controller->replaceFromSnapshot(snapshot.voiceBubbles);
        }
        if (auto *controller = activities.unchanged()) {
            controller->replaceFromSnapshot(snapshot.activities);
        }
    }
    // The last gate: the revision is reported and the seed published only past this point, and
    // nothing waits from here to the end.
    if (!current() || behind(snapshot)) {
        throw sceneRefreshIncomplete();
    }
    (void)recovery->observeRevision(snapshot.revision);

    const qint64 revision = snapshot.revision;
    const std::weak_ptr<IslandSnapshotRecoveryCoordinator> weakRecovery = recovery;
    // Goes with the seed for later use. For a snapshot at revision 12 it holds while the highest
    // observed revision is 12 and fails at 13, or as soon as recovery is required.
    const auto stillCurrent = [current, weakRecovery, revision] {
        const auto coordinator = weakRecovery.lock();
        return coordinator && current() && !coordinator->recoveryRequired()
               && revision >= coordinator->highestObservedRevision().value_or(0);
    };
    // The lock keeps the publication alive while its address is handed over as the key; the
    // destructor clears the seed by that same address.
    const auto held = publication.lock();
    if (auto *seed = container->readIfExists(islandHomeSnapshotSeedProvider(islandId)); held && seed && *seed) {
        (*seed)->publish(held.get(), snapshot, stillCurrent);
    }
    co_return snapshot.membership;
}

} // namespace

IslandHomeSnapshotPublication::IslandHomeSnapshotPublication(providers::ProviderContainer &container,
                                                             const QString &islandId)
    : _container(&container), _islandId(islandId),
      _seedLink(container.keepAlive(islandHomeSnapshotSeedProvider(islandId)))
{
}

// The container must outlive this object, because it is read here. The body runs before the
// members are destroyed, so _seedLink still holds the seed's provider at this moment.
IslandHomeSnapshotPublication::~IslandHomeSnapshotPublication()
{
    if (auto *seed = _container->readIfExists(islandHomeSnapshotSeedProvider(_islandId)); seed && *seed) {
        (*seed)->clear(this);
    }
}

// The caller must keep its own shared pointer to the publication: once the last one is gone, a
// read fails at its next current() check.
std::function<QCoro::Task<MyIslandMembership>(QString)>
islandHomeSnapshotReader(providers::ProviderContainer &container, std::shared_ptr<IslandHomeSnapshotPublication> publication)
{
    std::weak_ptr<IslandHomeSnapshotPublication> weak = publication;
    providers::ProviderContainer *owner = &container;
    // The lambda calls a coroutine but is not one itself. Its captures are copied into the
    // coroutine's frame, so a running read survives the destruction of this function object.
    return [owner, weak](QString islandId) { return readIslandSnapshot(owner, std::move(islandId), weak); };
}
