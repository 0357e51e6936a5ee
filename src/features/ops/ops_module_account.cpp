/*
 * Works out which operations account is in force and reports it through apply, once at binding and
 * again on session, runtime and sign-in transition events. They all run the same sync, which
 * derives the account afresh from current state instead of from the event. apply can receive the
 * same value repeatedly and has to tolerate that.
 */
#include "features/ops/ops_module_account.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/session_runtime_provider.h"
#include "features/session/session_controller_provider.h"

#include <QObject>

#include <memory>

void bindOpsModuleAccount(providers::Ref &ref, QObject *context,
                          std::function<void(const std::optional<OpsModuleAccount> &)> apply)
{
    // Weak, so the stored callbacks do not keep the session or runtime alive; once either is gone,
    // sync reports none.
    const std::weak_ptr<SessionController> session =
        ref.watch<std::shared_ptr<SessionController>>(sessionControllerProvider);
    const std::weak_ptr<SessionRuntime> runtime = ref.watch<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
    const auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    auto transitioning = std::make_shared<bool>(false);
    const auto sync = [session, runtime, transitioning, apply] {
        const auto controller = session.lock();
        const auto identities = runtime.lock();
        std::optional<OpsModuleAccount> account;
        // User and runtime identity must agree on the id; while one has changed and the other has
        // not, no account is reported.
        if (!*transitioning && controller && identities) {
            const auto &user = controller->state().currentUser;
            const SessionIdentity &identity = identities->identity();
            if (user && user->ops.canAccess && identity.lifecycle == SessionIdentityLifecycle::active
                && identity.userId == user->id)
                account = OpsModuleAccount{user->id, user->ops.role};
        }
        apply(account);
    };
    if (const auto controller = session.lock())
        QObject::connect(controller.get(), &SessionController::changed, context, sync);
    if (const auto identities = runtime.lock())
        QObject::connect(identities.get(), &SessionRuntime::changed, context, sync);
    auto transition = std::make_shared<async::Subscription>(client->addAuthTransitionListener(
        [transitioning, sync] {
            *transitioning = true;
            sync();
        },
        [transitioning, sync](ApiAuthTransitionOutcome) {
            *transitioning = false;
            sync();
        }));
    // This listener is not tied to context as the connections are, so it has to be cancelled
    // explicitly.
    ref.onDispose([transition] { transition->cancel(); });
    sync();
}

void disposeWithProvider(providers::Ref &ref, std::function<void()> dispose)
{
    ref.onDispose(std::move(dispose));
}
