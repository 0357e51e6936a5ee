/*
 * Builds the avatar objects of one session identity as a chain: the account scope first, then the
 * download client and cache store, the repository over both, and the controller on top. Each of
 * them watches the scope, so invalidating it rebuilds the chain. When the identity changes, the
 * scope is retired first, which disposes the client and the store, and only then invalidated. The
 * repository and the controller get an activity check instead, which turns false at that same
 * moment.
 */
#include "features/media/avatar_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/media/data/avatar/api_avatar_images_repository.h"
#include "features/media/data/avatar/http_avatar_image_remote_data_source.h"
#include "features/media/data/avatar/preferences_avatar_image_cache_store.h"
#include "features/media/media_providers.h"
#include "platform/preferences_store_provider.h"

#include <vector>

namespace {

// The session identity one set of avatar objects was built for. Retired for good when the
// identity changes; its teardowns dispose the account's objects.
class AvatarAccountScope final {
public:
    explicit AvatarAccountScope(SessionIdentity identity) : _identity(std::move(identity)) {}

    [[nodiscard]] const SessionIdentity &identity() const { return _identity; }
    [[nodiscard]] bool isRetired() const { return _retired; }
    // The identity is fixed at construction, so a scope built while no session is active is never
    // live, and the objects given its activity check stay inactive until a new scope replaces it.
    [[nodiscard]] bool isLive() const { return !_retired && _identity.lifecycle == SessionIdentityLifecycle::active; }

    // The returned id, counted from 1, is what removeTeardown() needs to withdraw this callback
    // again.
    quint64 addTeardown(std::function<void()> teardown)
    {
        _teardowns.push_back({++_nextId, std::move(teardown)});
        return _nextId;
    }
    void removeTeardown(quint64 id)
    {
        std::erase_if(_teardowns, [id](const auto &entry) { return entry.first == id; });
    }
    void retire()
    {
        if (_retired) {
            return;
        }
        // The flag is set before the callbacks run, so they already see a scope that is not live.
        // It also makes a second call, such as the one from the provider's own disposal, do
        // nothing.
        _retired = true;
        // The list is moved out before the loop, so a callback that adds or removes a teardown
        // changes the emptied member and not the vector being iterated.
        const auto teardowns = std::exchange(_teardowns, {});
        for (const auto &[id, teardown] : teardowns) {
            teardown();
        }
    }

private:
    SessionIdentity _identity;
    bool _retired = false;
    quint64 _nextId = 0;
    std::vector<std::pair<quint64, std::function<void()>>> _teardowns;
};

const providers::Provider<std::shared_ptr<AvatarAccountScope>> avatarScopeProvider{
    [](providers::Ref &ref) {
        auto runtime = ref.watch(sessionRuntimeProvider.handle());
        auto scope = std::make_shared<AvatarAccountScope>(runtime->identity());
        auto &container = ref.container();
        std::weak_ptr<AvatarAccountScope> weak = scope;
        ref.listen<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider, [weak, &container](std::shared_ptr<SessionRuntime> &now) {
            auto alive = weak.lock();
            // A notification that leaves the identity equal is ignored, so other runtime changes
            // do not throw away the avatar objects.
            if (!alive || alive->isRetired() || now->identity() == alive->identity()) {
                return;
            }
            // Retiring comes before invalidating, so the old account's objects are disposed here
            // and do not depend on when the container rebuilds the provider.
            alive->retire();
            container.invalidate(avatarScopeProvider.handle());
        });
        ref.onDispose([scope] { scope->retire(); });
        return scope;
    },
    {.name = "avatarScope"}};

// True while the scope is live and this provider build is the current one.
std::function<bool()> activity(providers::Ref &ref, const std::shared_ptr<AvatarAccountScope> &scope)
{
    // The flag is shared with the returned function, which may still be called by a suspended load
    // after this build has ended; it then answers false.
    auto current = std::make_shared<bool>(true);
    ref.onDispose([current] { *current = false; });
    // Held weakly, so an object that keeps the check does not prolong the life of the scope.
    std::weak_ptr<AvatarAccountScope> weak = scope;
    return [weak, current] {
        auto alive = weak.lock();
        return *current && alive && alive->isLive();
    };
}

// Disposes the object with the scope or with this provider build, whichever ends first.
template <typename T>
void tieToScope(providers::Ref &ref, const std::shared_ptr<AvatarAccountScope> &scope, const std::shared_ptr<T> &object)
{
    // The callback owns the object, which therefore lives at least until the scope retires or the
    // build ends.
    const quint64 id = scope->addTeardown([object] { object->dispose(); });
    ref.onDispose([scope, id, object] {
        // If the scope has already retired, there is no entry left to remove and the object is
        // disposed a second time below, so dispose() of a tied type must tolerate repeated calls.
        scope->removeTeardown(id);
        object->dispose();
    });
}

const providers::Provider<std::shared_ptr<HttpAvatarImageRemoteDataSource>> avatarImageRemoteDataSourceProvider{
    [](providers::Ref &ref) {
        auto scope = ref.watch(avatarScopeProvider.handle());
        auto source = std::make_shared<HttpAvatarImageRemoteDataSource>(ref.watch(async::schedulerProvider.handle()),
                                                                        ref.watch(avatarDownloadTlsProvider.handle()));
        tieToScope(ref, scope, source);
        return source;
    },
    {.name = "avatarImageRemoteDataSource"}};

const providers::Provider<std::shared_ptr<PreferencesAvatarImageCacheStore>> avatarImageCacheStoreProvider{
    [](providers::Ref &ref) {
        auto scope = ref.watch(avatarScopeProvider.handle());
        const SessionIdentity &identity = scope->identity();
        // Stays empty unless the session is active, so the store is not given a user id of an
        // inactive session.
        std::optional<QString> account;
        if (identity.lifecycle == SessionIdentityLifecycle::active) {
            account = identity.userId;
        }
        auto &container = ref.container();
        // The preferences store is looked up when the cache store calls this function, not while
        // the provider is being built.
        auto store = std::make_shared<PreferencesAvatarImageCacheStore>(
            account, [&container] { return container.read(preferencesStoreProvider.handle()); });
        tieToScope(ref, scope, store);
        return store;
    },
    {.name = "avatarImageCacheStore"}};

const providers::Provider<std::shared_ptr<AvatarImagesRepository>> avatarImagesRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AvatarImagesRepository> {
        auto scope = ref.watch(avatarScopeProvider.handle());
        auto remote = ref.watch(avatarImageRemoteDataSourceProvider.handle());
        auto store = ref.watch(avatarImageCacheStoreProvider.handle());
        auto &container = ref.container();
        // The repository calls the lookup for each load that misses the cache. It needs no
        // teardown of its own, because its activity check fails once the scope retires.
        return std::make_shared<ApiAvatarImagesRepository>(
            [&container] { return container.read(mediaAssetsRepositoryProvider.handle()); }, remote, store,
            activity(ref, scope));
    },
    {.name = "avatarImagesRepository"}};

} // namespace

const providers::Provider<std::optional<QSslConfiguration>> avatarDownloadTlsProvider{
    [](providers::Ref &) -> std::optional<QSslConfiguration> { return std::nullopt; }, {.name = "avatarDownloadTls"}};

const providers::Provider<std::shared_ptr<AvatarImageController>> avatarImageControllerProvider =
    providers::Provider<std::shared_ptr<AvatarImageController>>::notifying(
        [](providers::Ref &ref) {
            auto scope = ref.watch(avatarScopeProvider.handle());
            auto repository = ref.watch(avatarImagesRepositoryProvider.handle());
            auto controller = std::make_shared<AvatarImageController>(repository, activity(ref, scope));
            // Only the end of this build disposes the controller. Between the scope's retirement
            // and that point its activity check is false, so it answers unavailable and starts no
            // loads.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &AvatarImageController::changed, {.name = "avatarImageController"});
