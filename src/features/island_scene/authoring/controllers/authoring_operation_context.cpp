/*
 * Writes and removes journal entries for the operations, with a time limit on each journal step. A
 * put counts as done only when a read afterwards finds the entry, and callers send nothing to the
 * service until it returns true. Both methods work on a copy of the context and stay silent once
 * it is no longer current.
 */
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "shared/errors/state_error.h"

#include <chrono>

namespace {

// Times are compared in whole milliseconds, so a journal that drops finer digits still matches:
// written at 10.0007 s and stored as 10.000 s passes. An earlier stored time passes too, a later
// one does not.
bool retains(const AuthoringJournalEntry &stored, const AuthoringJournalEntry &written)
{
    using std::chrono::floor;
    using std::chrono::milliseconds;
    return stored.operationId == written.operationId && stored.kind == written.kind &&
           stored.jobId == written.jobId && stored.expectedRevision == written.expectedRevision &&
           stored.expectedSceneVersion == written.expectedSceneVersion &&
           stored.expectedPlanRevision == written.expectedPlanRevision &&
           floor<milliseconds>(stored.createdAt) <= floor<milliseconds>(written.createdAt);
}

} // namespace

QCoro::Task<bool> AuthoringOperationContext::put(AuthoringJournalEntry entry) const
{
    const AuthoringOperationContext context = *this; // this may go while the journal works
    if (!context.isCurrent()) {
        co_return false;
    }
    std::exception_ptr error;
    const auto written = co_await async::attempt(
        async::withTimeout(*context.scheduler, context.journal->put(context.actorId, context.islandId, entry),
                           authoringJournalStepLimit));
    if (written.failed()) {
        error = written.error();
    } else if (context.isCurrent()) {
        // A write that reports success is not enough; the entry is read back to make sure its
        // identity would survive a restart.
        const auto read = co_await async::attempt(
            async::withTimeout(*context.scheduler, context.journal->read(context.actorId, context.islandId),
                               authoringJournalStepLimit));
        if (read.failed()) {
            error = read.error();
        } else {
            if (!context.isCurrent()) {
                co_return false;
            }
            const AuthoringJournalRead &stored = read.value();
            if (stored.ok) {
                for (const AuthoringJournalEntry &candidate : stored.entries) {
                    if (retains(candidate, entry)) {
                        co_return true;
                    }
                }
            }
            // Covers both an unsuccessful read result and one that lacks the entry.
            error = std::make_exception_ptr(StateError("Authoring operation identity was not retained."));
        }
    }
    // False without a report means the context has moved on; a real failure is announced below.
    if (!context.isCurrent()) {
        co_return false;
    }
    context.failed(error ? error : std::make_exception_ptr(StateError("Authoring operation identity was not retained.")));
    context.changed();
    co_return false;
}

QCoro::Task<void> AuthoringOperationContext::remove(QString operationId) const
{
    const AuthoringOperationContext context = *this;
    if (!context.isCurrent()) {
        co_return;
    }
    // The outcome is dropped, so callers cannot tell a failed or timed-out removal from a
    // completed one. An entry left behind may be read again at a later restore.
    const auto removed = co_await async::attempt(async::withTimeout(
        *context.scheduler, context.journal->remove(context.actorId, context.islandId, std::move(operationId)),
        authoringJournalStepLimit));
    (void)removed;
}
