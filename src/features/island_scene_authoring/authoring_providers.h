#pragma once

#include "base/providers/provider.h"

#include <memory>

class AuthoringJournal;
class AuthoringWorkflowRepository;

// The application's one authoring journal, over the preferences, dated by the scheduler's wall
// clock; it lives as long as the container.
extern const providers::Provider<std::shared_ptr<AuthoringJournal>> authoringWorkflowJournalProvider;
// The authoring workflow repository; rebuilt when the API client or the token storage is replaced.
extern const providers::Provider<std::shared_ptr<AuthoringWorkflowRepository>> authoringWorkflowRepositoryProvider;
