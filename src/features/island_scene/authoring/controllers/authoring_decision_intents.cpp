/*
 * Holds one cancel or discard decision and drives it through the journal, the service and the
 * job's summary until its effect is seen. The send and check paths share one flight and end in
 * _settle, which passes a successful answer to _accept and turns a failure into an unknown
 * decision. A recovery can confirm the decision through reconcile while a send is suspended, so
 * the coroutines look at the status and at current() again after awaiting. The shared state is
 * _state for the outcome and _entry for the journaled identity, which is removed on confirmation.
 */
#include "features/island_scene/authoring/controllers/authoring_decision_intents.h"

#include "base/async/outcome.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "shared/errors/format_error.h"

void AuthoringDecisionIntents::restore(const AuthoringJournalEntry &entry)
{
    // Without a job id and a revision, no summary could ever match the decision, so such an entry
    // is ignored.
    if (_entry || !entry.jobId || !entry.expectedRevision) {
        return;
    }
    _entry = entry;
    _state.status = AuthoringDecisionStatus::unknown;
    // Kinds other than cancelJob are taken as discard; the caller has to pass decision entries
    // only.
    _state.intent = entry.kind == AuthoringJournalKind::cancelJob ? AuthoringDecisionIntent::cancel
                                                                  : AuthoringDecisionIntent::discard;
    _state.jobId = entry.jobId;
    _state.revision = entry.expectedRevision;
}

std::optional<QString> AuthoringDecisionIntents::unknownOperationFor(const QString &jobId,
                                                                    AuthoringDecisionIntent intent) const
{
    if (_state.status != AuthoringDecisionStatus::unknown || !_entry || _state.jobId != jobId || _state.intent != intent) {
        return std::nullopt;
    }
    return _entry->operationId;
}

void AuthoringDecisionIntents::invalidate()
{
    if (_state.inFlight()) {
        _state.status = AuthoringDecisionStatus::unknown;
    }
}

bool AuthoringDecisionIntents::_matches(const AuthoringSummary &summary) const
{
    // A newer revision still matches, an older one does not: for a decision made at revision 5,
    // summaries at 5 and 7 count, while 4 predates it.
    return _state.jobId && summary.jobId == *_state.jobId && _state.revision && summary.revision >= *_state.revision;
}

bool AuthoringDecisionIntents::_resolved(const AuthoringSummary &summary) const
{
    // A cancel is resolved as soon as the job is no longer active, whatever ended it. A discard is
    // resolved by any decision other than pending.
    if (_state.intent == AuthoringDecisionIntent::cancel) {
        return !summary.isActive();
    }
    return summary.decision != AuthoringDecision::pending;
}

bool AuthoringDecisionIntents::_dispatchAllowed(const std::optional<AuthoringSummary> &summary,
                                                AuthoringInstant now) const
{
    // Stricter than _matches: the revision must be equal, so a decision made at 5 is not sent once
    // the job is at 6.
    if (!summary || !_state.jobId || summary->jobId != *_state.jobId || summary->revision != _state.revision) {
        return false;
    }
    if (_state.intent == AuthoringDecisionIntent::cancel) {
        // The deadline is exclusive: at exactly deadlineAt a cancel is no longer sent.
        return summary->isActive() && now < summary->deadlineAt && summary->actions.contains(AuthoringAction::cancel);
    }
    return summary->canPreviewAt(now) && summary->actions.contains(AuthoringAction::discard);
}

QCoro::Task<void> AuthoringDecisionIntents::send(AuthoringOperationContext context, AuthoringJournalEntry entry,
                                                 AuthoringDecisionIntent intent, Check current, Latest latest,
                                                 Clock serverNow, AuthoringSummary summary)
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> flight =
        _flight.run([self, context, entry, intent, current, latest, serverNow, summary] {
            return self->_send(context, entry, intent, current, latest, serverNow, summary);
        });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringDecisionIntents::_send(AuthoringOperationContext context, AuthoringJournalEntry entry,
                                                  AuthoringDecisionIntent intent, Check current, Latest latest,
                                                  Clock serverNow, AuthoringSummary summary)
{
    const auto self = shared_from_this();
    // An unknown decision is settled by reading its job, or replaced by a new click of the user:
    // the same decision keeps its operation id, another one leaves the earlier entry behind.
    if (busy() || !current()) {
        co_return;
    }
    // Copied before _entry is overwritten, because the old operation id is needed to remove its
    // journal entry.
    const std::optional<AuthoringJournalEntry> replaced = _entry;
    _entry = entry;
    // Set before the first await, so busy() turns away another send from here on.
    _state = AuthoringDecisionState{AuthoringDecisionStatus::sending, intent, summary.jobId, summary.revision};
    context.changed();

    if (replaced && replaced->operationId != entry.operationId) {
        co_await context.remove(replaced->operationId);
    }
    const bool journaled = co_await context.put(entry);
    if (!journaled) {
        // Only a status that is still sending goes back to idle; a recovery may have confirmed the
        // decision during the write.
        if (current() && _state.status == AuthoringDecisionStatus::sending) {
            _state.status = AuthoringDecisionStatus::idle; // nothing was sent
        }
        context.changed();
        co_return;
    }
    if (!current()) {
        invalidate();
        co_return;
    }
    if (_state.status != AuthoringDecisionStatus::sending) {
        co_return;
    }
    // Read again after the journal work, because the summary passed in may be out of date by now.
    const std::optional<AuthoringSummary> known = latest();
    if (known && _matches(*known) && _resolved(*known)) {
        co_await reconcile(context, known); // a recovery saw the effect meanwhile
        context.changed();
        co_return;
    }
    if (!_dispatchAllowed(known, serverNow())) {
        invalidate(); // the job moved on: the next read settles the decision
        context.changed();
        co_return;
    }
    // Optional because the answer is assigned in one of two branches. Only discard also hands the
    // revision to the service.
    std::optional<async::Outcome<AuthoringSummary>> answer;
    if (intent == AuthoringDecisionIntent::cancel) {
        answer = co_await async::attempt(context.repository->cancel(context.islandId, summary.jobId));
    } else {
        answer = co_await async::attempt(context.repository->discard(context.islandId, summary.jobId, summary.revision));
    }
    co_await _settle(context, *answer, current, latest);
}

// The service's answer (to the decision or to a check of its job): accepted, or the decision's
// outcome is unknown and the failure told.
QCoro::Task<void> AuthoringDecisionIntents::_settle(AuthoringOperationContext context,
                                                    async::Outcome<AuthoringSummary> answer, Check current, Latest latest)
{
    const auto self = shared_from_this();
    std::exception_ptr error = answer.error();
    if (current() && answer.succeeded()) {
        // _accept throws on a mismatched summary; the attempt turns that into an error handled
        // like a failed call.
        const auto accepted = co_await async::attempt(_accept(context, answer.value(), latest));
        error = accepted.error();
    }
    if (current() && error) {
        _state.status = AuthoringDecisionStatus::unknown;
        context.failed(error);
    }
    if (current()) {
        context.changed();
    }
}

QCoro::Task<void> AuthoringDecisionIntents::_accept(AuthoringOperationContext context, AuthoringSummary result,
                                                    Latest latest)
{
    const auto self = shared_from_this();
    if (!_matches(result)) {
        throw FormatError("Mismatched authoring decision.");
    }
    context.acceptSummary(result);
    // Read after acceptSummary, since the cache may hold something newer. If the answer is
    // revision 6 with the job still active and the cache has 8 with it ended, 8 decides and the
    // cancel is confirmed.
    const std::optional<AuthoringSummary> cached = latest();
    const AuthoringSummary &effective = cached && cached->revision > result.revision ? *cached : result;
    const bool resolved = _resolved(effective);
    // A successful answer can still leave the decision unknown, as when a cancel was taken but the
    // job is still active. The journal entry then stays.
    _state.status = resolved ? AuthoringDecisionStatus::confirmed : AuthoringDecisionStatus::unknown;
    if (resolved && _entry) {
        co_await context.remove(_entry->operationId);
    }
}

QCoro::Task<void> AuthoringDecisionIntents::check(AuthoringOperationContext context, Check current, Latest latest)
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> flight =
        _flight.run([self, context, current, latest] { return self->_check(context, current, latest); });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringDecisionIntents::_check(AuthoringOperationContext context, Check current, Latest latest)
{
    const auto self = shared_from_this();
    if (_state.status != AuthoringDecisionStatus::unknown || !current() || !_state.jobId) {
        co_return;
    }
    _state.status = AuthoringDecisionStatus::checking;
    context.changed();
    // Tested again because the change notification just above runs outside code that may have
    // ended this identity.
    if (!current()) {
        invalidate();
        co_return;
    }
    auto answer = co_await async::attempt(context.repository->checkJob(context.islandId, *_state.jobId));
    co_await _settle(context, std::move(answer), current, latest);
}

QCoro::Task<void> AuthoringDecisionIntents::reconcile(AuthoringOperationContext context,
                                                      std::optional<AuthoringSummary> summary)
{
    const auto self = shared_from_this();
    // This can only confirm. A summary that is absent, older or without the effect leaves the
    // decision as it is.
    if (!_state.inFlight() || !_state.jobId || !summary || !_matches(*summary) || !_resolved(*summary)) {
        co_return;
    }
    // Set before the removal suspends, so the confirmed status is visible while the journal works.
    _state.status = AuthoringDecisionStatus::confirmed;
    if (_entry) {
        co_await context.remove(_entry->operationId);
    }
}
