/*
 * Builds the client from a provider container in which the scheduler, the configuration, the two
 * stores and the foreground check are replaced. Construction binds a session, stores the token and
 * only then publishes the user as active. After that the accessors read their objects from this
 * one container, so a test can combine them freely. Controllers and coordinators stay alive until
 * the client is destroyed. Scene writes are handed out as functions that run later, with a context
 * supplied by their caller.
 */
#pragma once

// One client signed in as the sample user, against the local service: a provider container over
// the real API client, scene repository, controllers and mutation coordinators.

#include "base/async/qt_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_client_provider.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"

#include <memory>

namespace scene_test {

inline const QString kUser = QStringLiteral("usr_demo_0001");
inline const QString kToken = QStringLiteral("vantrel-demo-token");
// Scene version 7, versioned scene writes, the sample user is its owner.
inline const QString kIsland = QStringLiteral("isl_tinglan_0001");

class SceneServiceClient {
public:
    // The service's port is read once, here, for the configuration, so it must be settled by now;
    // a later change would not reach this client.
    explicit SceneServiceClient(vantrel::test::LocalService &service)
        : _container(_scheduler, overrides(_scheduler, service))
    {
        auto runtime = _container.read(sessionRuntimeProvider.handle());
        // The reader answers with the same token that is stored below, so the session and the
        // stored credentials agree.
        _binding = runtime->bind(std::make_shared<CallbackSessionCredentialReader>(
            []() -> QCoro::Task<std::optional<QString>> { co_return kToken; }));
        // Awaited before the identity is published, so that work started by an active session
        // already finds a token in storage.
        vantrel::test::awaitResult(_container.read(authTokenStorageProvider.handle())->saveAccessToken(kToken));
        _binding->publish(SessionIdentity::active(kUser));
    }
    // Ends the binding while the container and the scheduler still exist, since the destructor
    // body runs before the members are destroyed.
    ~SceneServiceClient() { _binding->dispose(); }

    providers::ProviderContainer &container() { return _container; }
    std::shared_ptr<VantrelApiClient> api() { return _container.read(apiClientProvider.handle()); }
    std::shared_ptr<IslandSceneRepository> repository() { return _container.read(islandSceneRepositoryProvider.handle()); }
    // Keeps the island's controller alive for the rest of the test.
    std::shared_ptr<IslandSceneController> controller(const QString &islandId = kIsland)
    {
        // The link is taken before the read, so the controller is already held when it is handed
        // out. Each call adds a link, also for an island that has one.
        _keepAlives.push_back(std::make_unique<providers::KeepAliveLink>(
            _container.keepAlive(islandSceneControllerProvider(islandId))));
        return _container.read(islandSceneControllerProvider(islandId));
    }
    std::shared_ptr<SceneMutationCoordinator> coordinator(const QString &islandId = kIsland)
    {
        // Link first, then read, as for the controller; this too is held until the client ends.
        _keepAlives.push_back(std::make_unique<providers::KeepAliveLink>(
            _container.keepAlive(sceneMutationCoordinatorProvider(islandId))));
        return _container.read(sceneMutationCoordinatorProvider(islandId));
    }
    std::shared_ptr<ApiAccessTokenSupplier> supplier()
    {
        auto storage = _container.read(authTokenStorageProvider.handle());
        // The token is read from storage when the supplier runs this function, not when the
        // supplier is made.
        return ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
    }

    // The versioned write of a decoration, as a scene writer sends it through its context.
    // The default stands off the island's ground, so that the island's scene world stays as it was.
    SceneMutationCoordinator::VersionedOperation<Json> placeDecoration(
        const QString &islandId = kIsland,
        const char *body = R"({"type": "TREE", "assetKey": "seed/dorm-archipelago/tree", "position": {"x": 3, "y": 4}})")
    {
        auto api = this->api();
        auto storage = _container.read(authTokenStorageProvider.handle());
        // Nothing is sent until the returned function is called. The body is kept as a bare
        // pointer, so a caller's text must outlive the operation, as a string literal does.
        // Captures live in the function object and not in the coroutine frame, so that object must
        // also stay alive while the task runs.
        return [api, storage, islandId, body](SceneMutationContextPtr context) -> QCoro::Task<Json> {
            auto supplier = ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
            ApiSceneMutationOptions options;
            // The context supplies what ties the write to a known state: the expected plan
            // revision goes into the body, while the scene version and the idempotency key are
            // passed as arguments of the call. Its recorder is handed over to receive the meta.
            options.body = context->withExpectedPlanRevision(Json::parse(body));
            options.onMeta = context->metaRecorder();
            // Passes the data through unchanged, so a test can inspect the answer as plain JSON.
            VantrelApiClient::Decode<Json> decode = [](const Json &data) { return data; };
            Json placed = co_await api->postSceneMutationData<Json>(
                QStringLiteral("/islands/") + islandId + QStringLiteral("/decorations"), supplier, std::move(decode),
                context->sceneVersion(), context->idempotencyKey(), std::move(options));
            co_return placed;
        };
    }

private:
    // Static because it runs in the constructor's initialiser list, before the container exists;
    // what it needs comes in as arguments.
    static std::vector<providers::ProviderOverride> overrides(async::Scheduler &scheduler,
                                                              vantrel::test::LocalService &service)
    {
        // Both stores are made once, outside the factories, so a provider that is built again gets
        // the same store with its contents.
        auto preferences = std::make_shared<FakePreferencesStore>();
        auto secure = std::make_shared<FakeSecureKeyValueStore>();
        return {async::overrideScheduler(scheduler),
                overrideAppConfig(
                    AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service.port())))),
                preferencesStoreProvider.overrideWith([preferences](providers::Ref &) { return preferences; }),
                secureKeyValueStoreProvider.overrideWith(
                    [secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(secure); }),
                islandSceneForegroundProvider.overrideWith(
                    [](providers::Ref &) -> std::function<bool()> { return [] { return true; }; })};
    }

    // Declared first because the container's overrides refer to it. Members are destroyed in
    // reverse order, so the keep-alive links go first, then the binding and the container, and the
    // scheduler last.
    async::QtScheduler _scheduler;
    providers::ProviderContainer _container;
    std::shared_ptr<SessionRuntimeBinding> _binding;
    std::vector<std::unique_ptr<providers::KeepAliveLink>> _keepAlives;
};

// Wraps the shared future in a task, the form awaitResult is given elsewhere. The future is a
// parameter and not a capture because the closure is a temporary, while a parameter is copied into
// the coroutine frame and lives as long as the task.
inline bool awaitRefresh(const async::SharedFuture<bool> &future)
{
    return vantrel::test::awaitResult([](async::SharedFuture<bool> f) -> QCoro::Task<bool> {
        const bool result = co_await f;
        co_return result;
    }(future));
}

} // namespace scene_test
