/*
 * Wires the authoring journal and the workflow repository from other providers. Each builder gets
 * its dependencies through `ref.watch`, which ties the built object to them, and returns the
 * implementation under its interface type, so users of the providers depend only on the interface.
 */
#include "features/island_scene_authoring/authoring_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene_authoring/data/api_authoring_workflow_repository.h"
#include "features/island_scene_authoring/data/stored_authoring_journal.h"
#include "platform/preferences_store_provider.h"

const providers::Provider<std::shared_ptr<AuthoringJournal>> authoringWorkflowJournalProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthoringJournal> {
        const std::shared_ptr<async::Scheduler> scheduler = ref.watch(async::schedulerProvider.handle());
        // Holds the scheduler, not a time, so each call gives the current wall clock; the
        // millisecond count is wrapped as a duration for `IsoInstant`.
        StoredAuthoringJournal::Clock clock = [scheduler] {
            return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs()));
        };
        return std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(ref.watch(preferencesStoreProvider.handle())), std::move(clock));
    },
    {.name = "authoringWorkflowJournal"}};

const providers::Provider<std::shared_ptr<AuthoringWorkflowRepository>> authoringWorkflowRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthoringWorkflowRepository> {
        // The repository receives the token storage itself rather than a token, so building it
        // needs no signed-in account.
        return std::make_shared<ApiAuthoringWorkflowRepository>(ref.watch(apiClientProvider.handle()),
                                                                ref.watch(authTokenStorageProvider.handle()));
    },
    {.name = "authoringWorkflowRepository"}};
