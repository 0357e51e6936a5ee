/*
 * Wires an account profile controller to the session, the media repository and the avatar cache.
 * The factory takes a copy of the signed-in user and hands the controller callbacks, so the
 * controller itself knows no providers. Callbacks that touch the session hold it weakly and look
 * again at who is signed in when they run, which is how a switch of account during an edit is
 * noticed.
 */
#include "features/account_profile/account_profile_controller_provider.h"

#include "base/providers/provider_container.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"
#include "shared/errors/state_error.h"

#include <QPointer>

// The default is an empty function, which the factory below tests before it sets refreshAfterSave.
const providers::Provider<AccountProfileViewsRefresh> accountProfileViewsRefreshProvider{
    [](providers::Ref &) { return AccountProfileViewsRefresh(); }, {.name = "accountProfileViewsRefresh"}};

namespace {

std::optional<QString> currentUserId(const std::shared_ptr<SessionController> &session)
{
    // A missing session and a signed-out one both give nullopt, so callers need only compare ids.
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
    // Checked again right before the request, because the user may have changed since the
    // controller was built. The locked pointer stays in the coroutine frame and keeps the session
    // alive until the request ends.
    const auto live = weakSession.lock();
    if (!live || !live->state().currentUser || live->state().currentUser->id != profileUserId) {
        throw StateError("Account session changed while editing profile.");
    }
    const CurrentUser present = *live->state().currentUser;
    co_return co_await repository->updateCurrentUser(std::move(avatarMediaId), present, std::move(displayName));
}

} // namespace

std::shared_ptr<AccountProfileController> createAccountProfileController(providers::Ref &ref, const QString &islandId)
{
    // Selecting only the id means that a change to the user's name or avatar, such as applyUser
    // makes after a save, does not rebuild the controller and lose the edit.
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
    AccountProfileViewsRefresh refreshViews = ref.read(accountProfileViewsRefreshProvider.handle());
    const std::weak_ptr<SessionController> weakSession = session;

    AccountProfileController::Dependencies deps;
    deps.media = media;
    deps.initialUser = initialUser;
    // An expired session yields nullopt, which never equals watchedUserId, as that was checked to
    // hold a value above.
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
    // Without a refresh function the dependency stays empty, and save skips that step.
    if (refreshViews) {
        deps.refreshAfterSave = [refreshViews = std::move(refreshViews), islandId] { return refreshViews(islandId); };
    }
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
    // The lambda shares ownership, so the controller still exists when it is disposed; a save that
    // is still waiting then fails its next operation check.
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
