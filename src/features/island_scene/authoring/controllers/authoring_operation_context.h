#pragma once

#include "base/async/scheduler.h"
#include "features/island_scene/authoring/domain/authoring_job.h"
#include "features/island_scene/authoring/domain/authoring_journal.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

class AuthoringWorkflowRepository;

// Binds one authoring operation to the identity it was made in: the actor, the island, the
// repository, the journal and the callbacks into the continuity controller. Once the identity
// changes, isCurrent() is false and the operation stops acting. Copyable; UI thread only.
struct AuthoringOperationContext {
    QString actorId;
    QString islandId;
    std::shared_ptr<AuthoringWorkflowRepository> repository;
    std::shared_ptr<AuthoringJournal> journal;
    std::shared_ptr<async::Scheduler> scheduler;
    std::function<bool()> isCurrent;
    std::function<void()> changed;
    std::function<void(const AuthoringSummary &)> acceptSummary;
    std::function<void(std::exception_ptr)> failed;

    // The write-ahead step of every operation: the entry is put into the journal and read back
    // (1 s for each). True only when a stored entry of the same operation, kind, job, expected
    // revision and versions, created no later than this one, came back while still current;
    // otherwise the controller's failure is set and the answer is false: nothing may be sent.
    [[nodiscard]] QCoro::Task<bool> put(AuthoringJournalEntry entry) const;
    // Removes the operation's entry (1 s); failures are ignored, the entry is then resolved again
    // at the next start.
    [[nodiscard]] QCoro::Task<void> remove(QString operationId) const;
};

// The time allowed for each journal step of an operation.
inline constexpr async::Millis authoringJournalStepLimit{1000};
