/*
 * Assembles the authoring coordinator from the feature's components and ties it to the session and
 * to client shutdown. The components come first, because without them nothing is connected or
 * registered and the result is null. The closures handed to the coordinator hold the session and
 * the prompts weakly, and the provider's dispose callback undoes the registrations before it ends
 * the coordinator.
 */
#include "app/frame/authoring_app_coordinator_provider.h"

#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"
#include "features/session/session_controller_provider.h"

#include <QObject>

bool isAuthoringSessionSettled(const SessionState &state)
{
    if (state.currentUser) {
        return true;
    }
    switch (state.status) {
    case SessionStatus::noSession:
    case SessionStatus::unauthenticated:
    case SessionStatus::forbidden:
    case SessionStatus::banned:
        return true;
    // Without a user, any other status leaves the question open, so identityChanged keeps the last
    // user and that user's draft.
    default:
        return false;
    }
}

std::shared_ptr<AuthoringAppCoordinator> createAuthoringAppCoordinator(providers::Ref &ref)
{
    const IslandSceneRefreshTargetLookup lookup = ref.read(islandSceneRefreshTargetLookupProvider.handle());
    const AuthoringSceneRefresh refresh = [lookup](QString islandId) {
        return refreshIslandSceneForAuthoring(lookup, std::move(islandId));
    };
    const AuthoringAppComponentsFactory factory = ref.read(authoringAppComponentsFactoryProvider.handle());
    const std::optional<AuthoringAppComponents> components = factory ? factory(ref, refresh) : std::nullopt;
    // An empty factory, an empty answer and a half-filled answer are treated alike, so callers
    // must be ready for a null coordinator.
    if (!components || !components->continuity || !components->workspace) {
        return nullptr;
    }

    const std::shared_ptr<SessionController> session = ref.read(sessionControllerProvider.handle());
    const std::weak_ptr<SessionController> weakSession = session;
    // Asks the session afresh on each call, so the coordinator sees the current user. An expired
    // session counts as nobody signed in.
    auto actor = [weakSession]() -> std::optional<QString> {
        const std::shared_ptr<SessionController> controller = weakSession.lock();
        if (!controller || !controller->state().currentUser) {
            return std::nullopt;
        }
        return controller->state().currentUser->id;
    };
    auto coordinator = std::make_shared<AuthoringAppCoordinator>(components->workspace, components->continuity, actor);

    const std::weak_ptr<PendingIslandSceneAuthoringPrompts> prompts =
        ref.read(pendingIslandSceneAuthoringPromptsProvider.handle());
    coordinator->setDropPendingPrompt([prompts] {
        if (const auto held = prompts.lock()) {
            held->clear();
        }
    });
    AuthoringAppCoordinator *raw = coordinator.get();
    // The coordinator is the receiver, so Qt drops the connection when it is destroyed and the raw
    // pointer is not used afterwards. A shared pointer here would let the session's connection
    // keep the coordinator alive. If the session has expired, the change is reported as unsettled,
    // which discards no draft.
    const QMetaObject::Connection sessionConnection =
        QObject::connect(session.get(), &SessionController::changed, raw, [raw, weakSession] {
            const std::shared_ptr<SessionController> controller = weakSession.lock();
            raw->identityChanged(controller && isAuthoringSessionSettled(controller->state()));
        });

    const std::shared_ptr<ClientRuntimeShutdownCoordinator> shutdown =
        ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
    auto checkpoint = std::make_shared<async::Subscription>(coordinator->registerShutdownCheckpoint(*shutdown));

    // The order matters: a checkpoint still registered after dispose would throw, because a
    // disposed coordinator refuses to confirm. The captured shared pointer keeps the coordinator
    // alive until this has run.
    ref.onDispose([coordinator, checkpoint, sessionConnection] {
        checkpoint->cancel();
        QObject::disconnect(sessionConnection);
        coordinator->dispose();
    });
    return coordinator;
}
