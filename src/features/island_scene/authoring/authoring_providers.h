#pragma once

#include "base/providers/provider.h"
#include "features/island_scene/authoring/controllers/authoring_runtime_binding.h"

#include <memory>

class AuthoringContinuityController;
class AuthoringInputDraftStore;
class AuthoringJournal;
class AuthoringWorkflowRepository;
class AuthoringWorkspace;
class PendingIslandSceneAuthoringPrompts;

// The application's one authoring journal, over the preferences, dated by the scheduler's wall
// clock; it lives as long as the container.
extern const providers::Provider<std::shared_ptr<AuthoringJournal>> authoringWorkflowJournalProvider;
// The authoring workflow repository; rebuilt when the API client or the token storage is replaced.
extern const providers::Provider<std::shared_ptr<AuthoringWorkflowRepository>> authoringWorkflowRepositoryProvider;
// The input draft, over the preferences.
extern const providers::Provider<std::shared_ptr<AuthoringInputDraftStore>> authoringInputDraftStoreProvider;
// The prompt island creation leaves for its new island, in memory.
extern const providers::Provider<std::shared_ptr<PendingIslandSceneAuthoringPrompts>>
    pendingIslandSceneAuthoringPromptsProvider;
// The forced scene refresh after an apply. The application fills it with its scene controllers;
// without them every refresh fails with StateError("Scene refresh unavailable.").
extern const providers::Provider<AuthoringSceneRefresher> authoringSceneRefresherProvider;

// The application's one continuity controller and one workspace over it.
struct AuthoringComponents {
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<AuthoringWorkspace> workspace;
};
// Built once for the container; disposes the workspace first, then the controller.
extern const providers::Provider<AuthoringComponents> authoringComponentsProvider;
