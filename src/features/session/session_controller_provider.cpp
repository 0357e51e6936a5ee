/*
 * Creates the session controller and connects it to the session runtime and the API client, using
 * three functions that map a session state to an identity. On each change the handler publishes
 * the identity, then updates the client's auth context, then bumps the scene mutation epoch if the
 * principal is a different one. The callbacks hold the repository, client and controller weakly;
 * the dispose handler undoes the wiring in a fixed order.
 */
#include "features/session/session_controller_provider.h"

#include "base/async/scheduler.h"
#include "base/providers/provider_container.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "features/session/session_repository_providers.h"

#include <QPointer>

namespace {

bool isSignedOutStatus(SessionStatus status)
{
    // Forbidden and banned count as signed out too. Any other status without a user is treated as
    // undecided by the functions below.
    return status == SessionStatus::noSession || status == SessionStatus::unauthenticated
           || status == SessionStatus::forbidden || status == SessionStatus::banned;
}

} // namespace

SessionIdentity sessionIdentityForState(const SessionState &state)
{
    // A present user decides the result whatever the status says.
    if (state.currentUser) {
        return SessionIdentity::active(state.currentUser->id);
    }
    return isSignedOutStatus(state.status) ? SessionIdentity::signedOut() : SessionIdentity::suspended();
}

std::optional<QString> sceneMutationPrincipalIdentity(const SessionState &state)
{
    // User 7 gives "user:7" and a signed-out status gives "signed-out"; an undecided state gives
    // nullopt, which the change handler takes as no news. The prefix keeps an id from being equal
    // to the signed-out text.
    if (state.currentUser) {
        return QStringLiteral("user:") + state.currentUser->id;
    }
    if (isSignedOutStatus(state.status)) {
        return QStringLiteral("signed-out");
    }
    return std::nullopt;
}

std::optional<QString> sessionAuthPrincipalIdentity(const SessionState &state)
{
    if (state.currentUser) {
        return QStringLiteral("user:") + state.currentUser->id;
    }
    // Signed-out and undecided states are not told apart here, unlike in
    // sceneMutationPrincipalIdentity().
    return std::nullopt;
}

std::shared_ptr<SessionController> createSessionController(providers::Ref &ref)
{
    auto repository = ref.watch<std::shared_ptr<SessionRepository>>(sessionRepositoryProvider);
    const AppConfig config = ref.watch<AppConfig>(appConfigProvider);
    auto controller = std::make_shared<SessionController>(repository, config);

    auto runtime = ref.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
    std::weak_ptr<SessionRepository> weakRepository = repository;
    auto reader = std::make_shared<CallbackSessionCredentialReader>([weakRepository]() -> QCoro::Task<std::optional<QString>> {
        // The reader does not keep the repository alive between reads, but this local share does
        // until the awaited read ends. Once the repository is gone, the answer is no token.
        auto alive = weakRepository.lock();
        if (!alive) {
            co_return std::nullopt;
        }
        co_return co_await alive->readAccessToken();
    });
    std::shared_ptr<SessionRuntimeBinding> binding = runtime->bind(reader);

    auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    client->configureSessionCredentialReader(runtime);
    QPointer<SessionController> weakController(controller.get());
    ref.own(client->configureAuthInvalidation([weakController](const ApiFailure &failure) {
        if (weakController) {
            weakController->invalidateAuthentication(failure);
        }
    }));
    // The changed signal reports only later changes, so the starting state is passed on by hand,
    // here and in the first publish below.
    client->updateAuthContext(sessionAuthPrincipalIdentity(controller->state()));

    // The last principal sits behind a shared pointer because the handler is not a mutable lambda:
    // it can write through the pointer, but not to a captured copy.
    auto lastPrincipal = std::make_shared<std::optional<QString>>(sceneMutationPrincipalIdentity(controller->state()));
    providers::ProviderContainer &container = ref.container();
    std::weak_ptr<VantrelApiClient> weakClient = client;
    const auto handlePrincipalChange = [weakController, binding, weakClient, lastPrincipal, &container] {
        if (!weakController) {
            return;
        }
        const SessionState &state = weakController->state();
        binding->publish(sessionIdentityForState(state));
        if (auto alive = weakClient.lock()) {
            alive->updateAuthContext(sessionAuthPrincipalIdentity(state));
        }
        const std::optional<QString> principal = sceneMutationPrincipalIdentity(state);
        // Going from "user:7" through an undecided state back to "user:7" bumps nothing, while
        // ending at "signed-out" bumps once. The new principal is stored before the bump, so a
        // nested change signal with the same principal stops here.
        if (!principal || principal == *lastPrincipal) {
            return;
        }
        *lastPrincipal = principal;
        bumpSceneMutationSessionEpoch(container);
    };
    const QMetaObject::Connection connection =
        QObject::connect(controller.get(), &SessionController::changed, controller.get(), handlePrincipalChange);
    binding->publish(sessionIdentityForState(controller->state()));

    async::Scheduler &scheduler = ref.scheduler();
    ref.onDispose([connection, binding, controller, &scheduler] {
        // Disconnecting first keeps changes made during disposal from reaching the handler. The
        // binding is revoked before the controller is disposed, and its notification is queued as
        // a microtask so that listeners do not run in the middle of this teardown. The captured
        // share keeps the controller alive until dispose() has run.
        QObject::disconnect(connection);
        if (auto notify = binding->revokeForOwnerDisposal()) {
            scheduler.microtask(std::move(notify));
        }
        controller->dispose();
    });
    return controller;
}
