#include "features/account_profile/account_profile_controller_provider.h"

#include "base/providers/provider_container.h"
#include "features/island_members/island_members_providers.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "shared/errors/state_error.h"

#include <QPointer>

#include <vector>

namespace {

std::optional<QString> currentUserId(const std::shared_ptr<SessionController> &session)
{
    if (!session || !session->state().currentUser) {
        return std::nullopt;
    }
    return session->state().currentUser->id;
}

// The captures of the lambdas that call these live in the controller; the coroutines keep
// their own copies as parameters, so a controller disposed mid-request frees nothing they use.
QCoro::Task<CurrentUser> updateProfile(std::weak_ptr<SessionController> weakSession,
                                       std::shared_ptr<SessionRepository> repository, QString profileUserId,
                                       QString displayName, std::optional<QString> avatarMediaId)
{
    const auto live = weakSession.lock();
    if (!live || !live->state().currentUser || live->state().currentUser->id != profileUserId) {
        throw StateError("Account session changed while editing profile.");
    }
    const CurrentUser present = *live->state().currentUser;
    co_return co_await repository->updateCurrentUser(std::move(avatarMediaId), present, std::move(displayName));
}

// The views that show the user: the user's island list and, when the page belongs to an island,
// that island's members, voice rooms and scene, all at once, waiting for all. Only controllers
// that exist (that a view shows) are refreshed; new ones read fresh data anyway.
QCoro::Task<void> refreshIslandViews(providers::ProviderContainer &container, QString islandId)
{
    std::vector<async::SharedFuture<void>> running;
    if (auto *controller = container.readIfExists(myIslandsControllerProvider.handle()); controller && *controller) {
        running.push_back((*controller)->refresh());
    }
    std::optional<async::SharedFuture<bool>> scene;
    if (!islandId.isEmpty()) {
        if (auto *controller = container.readIfExists(islandMembersControllerProvider(islandId)); controller && *controller) {
            running.push_back((*controller)->refresh());
        }
        if (auto *controller = container.readIfExists(voiceRoomsControllerProvider(islandId)); controller && *controller) {
            running.push_back((*controller)->refresh());
        }
        if (auto *controller = container.readIfExists(islandSceneControllerProvider(islandId)); controller && *controller) {
            scene = (*controller)->refresh();
        }
    }
    for (const auto &future : running) {
        co_await future.whenSettled();
    }
    if (scene) {
        co_await scene->whenSettled();
    }
}

} // namespace

std::shared_ptr<AccountProfileController> createAccountProfileController(providers::Ref &ref, const QString &islandId)
{
    const std::optional<QString> watchedUserId =
        ref.select(sessionControllerProvider.handle(),
                   [](std::shared_ptr<SessionController> &session) { return currentUserId(session); });
    const std::shared_ptr<SessionController> session = ref.read(sessionControllerProvider.handle());
    if (!watchedUserId || !session->state().currentUser) {
        throw StateError("Account profile requires an authenticated user.");
    }
    const CurrentUser initialUser = *session->state().currentUser;
    auto media = ref.watch(mediaAssetsRepositoryProvider.handle());
    std::shared_ptr<AvatarImageController> avatars = ref.read(avatarImageControllerProvider.handle());
    std::shared_ptr<SessionRepository> repository = ref.read(sessionRepositoryProvider.handle());
    auto &container = ref.container();
    const std::weak_ptr<SessionController> weakSession = session;

    AccountProfileController::Dependencies deps;
    deps.media = media;
    deps.initialUser = initialUser;
    deps.sessionIsCurrent = [weakSession, watchedUserId] {
        return currentUserId(weakSession.lock()) == watchedUserId;
    };
    deps.updateProfile = [weakSession, repository, initialUser](QString displayName,
                                                                std::optional<QString> avatarMediaId) {
        return updateProfile(weakSession, repository, initialUser.id, std::move(displayName), std::move(avatarMediaId));
    };
    deps.applyUser = [weakSession](CurrentUser user) {
        if (const auto live = weakSession.lock()) {
            live->applyCurrentUser(std::move(user));
        }
    };
    deps.refreshAfterSave = [&container, islandId] { return refreshIslandViews(container, islandId); };
    deps.cacheUploadedAvatar = [avatars](QString mediaId, QByteArray bytes) {
        if (avatars) {
            avatars->cacheUploaded(mediaId, bytes);
        }
    };
    deps.evictAvatar = [avatars](QString mediaId) {
        if (avatars) {
            avatars->evict(mediaId);
        }
    };
    auto controller = std::make_shared<AccountProfileController>(std::move(deps));
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
