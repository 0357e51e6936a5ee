/*
 * Wires the authoring objects together through the provider container. The journal and the input
 * draft store sit on the preferences store, the repository on the API client and the token
 * storage, and the last provider joins them into one controller with a workspace over it. The
 * journal, the draft store and the prompts take their time from the scheduler, so a container with
 * another scheduler moves these clocks together. The single providers watch what they depend on,
 * while the joined components read it once.
 */
#include "features/island_scene/authoring/authoring_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/api_authoring_workflow_repository.h"
#include "features/island_scene/authoring/data/preferences_authoring_input_draft_store.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"
#include "platform/preferences_store_provider.h"
#include "shared/errors/state_error.h"

const providers::Provider<std::shared_ptr<AuthoringJournal>> authoringWorkflowJournalProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthoringJournal> {
        const std::shared_ptr<async::Scheduler> scheduler = ref.watch(async::schedulerProvider.handle());
        // The clock holds the scheduler by shared pointer, so it stays callable for as long as the
        // journal keeps it. A wall time of 1500 ms becomes an instant of 1.5 seconds.
        StoredAuthoringJournal::Clock clock = [scheduler] {
            return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs()));
        };
        return std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(ref.watch(preferencesStoreProvider.handle())), std::move(clock));
    },
    {.name = "authoringWorkflowJournal"}};

const providers::Provider<std::shared_ptr<AuthoringWorkflowRepository>> authoringWorkflowRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthoringWorkflowRepository> {
        return std::make_shared<ApiAuthoringWorkflowRepository>(ref.watch(apiClientProvider.handle()),
                                                                ref.watch(authTokenStorageProvider.handle()));
    },
    {.name = "authoringWorkflowRepository"}};

const providers::Provider<std::shared_ptr<AuthoringInputDraftStore>> authoringInputDraftStoreProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthoringInputDraftStore> {
        const std::shared_ptr<async::Scheduler> scheduler = ref.watch(async::schedulerProvider.handle());
        // Same time source as the journal, converted to the instant type that the draft store
        // expects.
        PreferencesAuthoringInputDraftStore::Clock clock = [scheduler] {
            return AuthoringInstant(std::chrono::milliseconds(scheduler->wallNowMs()));
        };
        return std::make_shared<PreferencesAuthoringInputDraftStore>(ref.watch(preferencesStoreProvider.handle()),
                                                                     std::move(clock));
    },
    {.name = "authoringInputDraftStore"}};

const providers::Provider<std::shared_ptr<PendingIslandSceneAuthoringPrompts>>
    pendingIslandSceneAuthoringPromptsProvider{
        [](providers::Ref &ref) -> std::shared_ptr<PendingIslandSceneAuthoringPrompts> {
            const std::shared_ptr<async::Scheduler> scheduler = ref.watch(async::schedulerProvider.handle());
            return std::make_shared<PendingIslandSceneAuthoringPrompts>([scheduler] {
                // The count is taken from the epoch of the system clock: 60000 ms gives the time
                // point one minute after it.
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(scheduler->wallNowMs()));
            });
        },
        {.name = "pendingIslandSceneAuthoringPrompts"}};

const providers::Provider<AuthoringSceneRefresher> authoringSceneRefresherProvider{
    [](providers::Ref &) -> AuthoringSceneRefresher {
        // Stands in until the application supplies a refresher. It ignores the island id and fails
        // whatever it is given.
        return [](QString) -> QCoro::Task<std::int64_t> {
            throw StateError("Scene refresh unavailable.");
            // Not reached, but needed: the co_return makes this lambda a coroutine, so the error
            // is kept in the task and reaches whoever awaits it instead of being thrown at the
            // call.
            co_return -1;
        };
    },
    {.name = "authoringSceneRefresher"}};

const providers::Provider<AuthoringComponents> authoringComponentsProvider{
    [](providers::Ref &ref) -> AuthoringComponents {
        // Read, not watched: a replaced dependency must not rebuild the controller and the
        // workspace and lose the state they hold.
        const std::shared_ptr<async::Scheduler> scheduler = ref.read(async::schedulerProvider.handle());
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = ref.read(authoringWorkflowJournalProvider.handle());
        dependencies.repository = ref.read(authoringWorkflowRepositoryProvider.handle());
        dependencies.sceneRefresher = ref.read(authoringSceneRefresherProvider.handle());
        dependencies.scheduler = scheduler;
        auto controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        auto workspace = std::make_shared<AuthoringWorkspace>(
            controller, ref.read(authoringInputDraftStoreProvider.handle()), scheduler);
        // The callback owns both objects, so they live at least until disposal. The workspace was
        // given the controller and therefore goes first, while the controller still works.
        ref.onDispose([controller, workspace] {
            workspace->dispose();
            controller->dispose();
        });
        return AuthoringComponents{controller, workspace};
    },
    {.name = "authoringComponents"}};
