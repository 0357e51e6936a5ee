/*
 * Builds the auth flow controller from watched providers, queues its start-up initialisation and
 * ties its disposal to that of the ref.
 */
#include "features/session/auth_flow_controller_provider.h"

#include "base/async/shared_future.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"

#include <QPointer>

std::shared_ptr<AuthFlowController> createAuthFlowController(providers::Ref &ref)
{
    AuthFlowController::Dependencies deps;
    deps.repository = ref.watch<std::shared_ptr<SessionRepository>>(sessionRepositoryProvider);
    deps.session = ref.watch<std::shared_ptr<SessionController>>(sessionControllerProvider);
    auto shutdown = ref.watch<std::shared_ptr<ClientRuntimeShutdownCoordinator>>(clientRuntimeShutdownCoordinatorProvider);
    std::weak_ptr<ClientRuntimeShutdownCoordinator> weakShutdown = shutdown;
    // The hook holds the coordinator weakly, so the controller storing it does not prolong the
    // coordinator's life; once that is gone the hook completes without doing anything.
    deps.beforeSessionEnd = [weakShutdown](async::Millis timeout) -> QCoro::Task<void> {
        if (auto alive = weakShutdown.lock()) {
            co_await alive->shutdownForSessionEnd(timeout);
        }
    };
    deps.config = ref.watch<AppConfig>(appConfigProvider);
    deps.recovery = ref.watch<std::shared_ptr<RecoverySessionVault>>(recoverySessionVaultProvider);
    deps.diagnostics = ref.watch<std::shared_ptr<AuthDiagnostics>>(authDiagnosticsProvider);
    deps.scheduler = &ref.scheduler();
    auto controller = std::make_shared<AuthFlowController>(std::move(deps));

    QPointer<AuthFlowController> weak(controller.get());
    // initialize() emits changed() before its first suspension, so it waits until this factory has
    // returned.
    ref.scheduler().microtask([weak] {
        if (weak) {
            // The pointer is a parameter rather than a capture: the coroutine frame copies
            // parameters, while captures would die with the temporary lambda.
            async::spawn([](QPointer<AuthFlowController> target) -> QCoro::Task<void> {
                if (target) {
                    (void)co_await target->initialize();
                }
            }(weak));
        }
    });
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
