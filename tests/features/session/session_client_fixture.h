/*
 * Wires a whole session stack for tests and hands out its parts. The constructor overrides the
 * scheduler, the configuration and the two key-value stores; the accessors read everything else
 * from the container as the providers build it. Clients made from one DeviceStores see each
 * other's tokens, while separate DeviceStores act as separate devices. Tests usually call
 * startedFlow() first, so that start-up is over before they act.
 */
#pragma once

// One client instance of the session stack against the local service: its own provider
// container (Qt scheduler, local configuration) over token stores that a second instance may
// share, as two runs of the client on one machine do.

#include "base/async/qt_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"

#include <memory>
#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in QString's own
// namespace, the global one. With it, a failed comparison prints readable text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Copying this struct copies the pointers, not the stores, so a copy still refers to the same
// device.
struct DeviceStores {
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
};

class SessionClient {
public:
    // A given config is used as it stands; the service then plays no part in the wiring. Without
    // one, the service's port yields a local configuration.
    SessionClient(const vantrel::test::LocalService &service, const DeviceStores &stores,
                  std::optional<AppConfig> config = std::nullopt)
        : _container(_scheduler,
                     {async::overrideScheduler(_scheduler),
                      overrideAppConfig(config ? *config
                                               : AppConfig::fromSettings(AppConfigSettings::localService(
                                                     static_cast<quint16>(service.port())))),
                      secureKeyValueStoreProvider.overrideWith([secure = stores.secure](providers::Ref &) {
                          // The lambda owns a share of the store, so the store outlives the
                          // DeviceStores it came from. The cast gives the pointer the interface
                          // type.
                          return std::static_pointer_cast<SecureKeyValueStore>(secure);
                      }),
                      preferencesStoreProvider.overrideWith([preferences = stores.preferences](providers::Ref &) {
                          return std::static_pointer_cast<PreferencesStore>(preferences);
                      })})
    {
    }

    providers::ProviderContainer &container() { return _container; }
    // This and the accessors below return references to objects the container holds, so they must
    // not be kept beyond the client.
    SessionController &session() { return *_container.read<std::shared_ptr<SessionController>>(sessionControllerProvider); }
    AuthFlowController &flow() { return *_container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider); }
    SessionRepository &repository() { return *_container.read<std::shared_ptr<SessionRepository>>(sessionRepositoryProvider); }
    SessionRuntime &runtime() { return *_container.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider); }
    AuthTokenStorage &tokens() { return *_container.read<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider); }
    VantrelApiClient &api() { return *_container.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider); }
    AuthDiagnostics &diagnostics() { return *_container.read<std::shared_ptr<AuthDiagnostics>>(authDiagnosticsProvider); }
    qint64 epoch() { return _container.read<qint64>(sceneMutationSessionEpochProvider); }

    // The auth flow after its start-up initialisation.
    AuthFlowController &startedFlow()
    {
        // Start-up shows as the submitting phase, so leaving that phase means it has ended. On a
        // timeout the expectation fails, but the controller is still returned and the test goes
        // on.
        AuthFlowController &controller = flow();
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state().phase != AuthFlowPhase::submitting; }));
        return controller;
    }

    // On a miss each recorded event is added as a test failure, so the log shows what was there
    // instead. For that reason it cannot be used to check that a code is absent.
    bool hasCode(const QString &operation, const QString &code)
    {
        for (const auto &event : diagnostics().entries()) {
            if (event.operation == operation && event.safeCode == code) {
                return true;
            }
        }
        for (const auto &event : diagnostics().entries()) {
            ADD_FAILURE() << "recorded " << event.operation.toStdString() << " " << event.safeCode.toStdString();
        }
        return false;
    }

private:
    // Declared before the container, which takes it in the constructor and is destroyed before it.
    async::QtScheduler _scheduler;
    providers::ProviderContainer _container;
};
